/*
 * Turns a version document into an UpdateCheckResult. check_for_update fetches the body, and
 * read_version_document normalises its encoding, refuses a leading byte-order mark, parses JSON
 * and takes the trimmed version, notes and zip texts. Each failure goes through failure(), which
 * still fills zip_url with the default and leaves ok and available false.
 */
#include "update/check.h"

#include <optional>
#include <utility>

#include "common/fields.h"
#include "common/text.h"

namespace taluvo {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

UpdateCheckResult failure(std::string_view default_zip_url, std::string why) {
  UpdateCheckResult r;
  r.zip_url = std::string(default_zip_url);
  r.error = std::move(why);
  return r;
}

constexpr const char* kNotADocument = "the answer is no version document";

// An absent or non-text field gives an empty string, as does a text that trims to nothing.
std::string trimmed_text(const json& doc, std::string_view key) {
  std::optional<std::string_view> v = as_text(field(doc, key));
  return v ? std::string(trim_unicode(*v)) : std::string();
}

}  // namespace

UpdateCheckResult read_version_document(std::string_view body, std::string_view default_zip_url,
                                        std::string_view version) {
  // A strict decode drops one byte-order mark; the lenient one keeps it, and a text that
  // still begins with one is not JSON.
  std::string text;
  // A valid body starting with two marks loses one here and is refused just below.
  if (is_valid_utf8(body)) {
    if (body.starts_with(kBom)) body.remove_prefix(kBom.size());
    text = std::string(body);
  } else {
    text = drop_invalid_utf8(body);
  }
  // The JSON reader would skip a mark silently, so refuse it first.
  if (std::string_view(text).starts_with(kBom)) return failure(default_zip_url, kNotADocument);
  json doc;
  try {
    // With exceptions off, a parse error gives a discarded value, which is no object and fails the
    // check below.
    doc = json::parse(text, nullptr, false);
  } catch (const json::exception&) {
    return failure(default_zip_url, kNotADocument);
  }
  if (!doc.is_object()) return failure(default_zip_url, kNotADocument);

  UpdateCheckResult r;
  r.latest = trimmed_text(doc, "version");
  r.notes = trimmed_text(doc, "notes");
  r.zip_url = trimmed_text(doc, "zip");
  if (r.zip_url.empty()) r.zip_url = std::string(default_zip_url);
  // Any difference counts, not only a newer one: a current 1.4 with latest 1.3 is offered too,
  // while an empty latest never is.
  r.available = !r.latest.empty() && r.latest != version;
  r.ok = true;
  return r;
}

UpdateCheckResult check_for_update(const std::string& info_url, std::string_view default_zip_url,
                                   std::string_view version, const HttpsOptions& https) {
  std::string error;
  std::optional<std::string> body = fetch_body(info_url, https, kMaxVersionDocumentBytes, error);
  if (!body) return failure(default_zip_url, std::move(error));
  return read_version_document(*body, default_zip_url, version);
}

}  // namespace taluvo
