#pragma once
// The update check: fetch the version document and decide whether another build is offered.
#include <cstddef>
#include <string>
#include <string_view>

#include "update/https.h"

namespace taluvo {

struct UpdateCheckResult {
  bool available = false;
  std::string latest;
  std::string notes;
  std::string zip_url;  // never empty
  bool ok = false;
  std::string error;  // when not ok: why, as fetch_body gives it or a short text of ours
};

inline constexpr std::size_t kMaxVersionDocumentBytes = 1 << 20;

// Decodes and reads a version document's body. Values that are not texts count as absent.
UpdateCheckResult read_version_document(std::string_view body, std::string_view default_zip_url,
                                        std::string_view version);

// GET of `info_url` and the reading of its answer; any failure gives the failure result, with
// the fetch's error or the document's fault in `error`.
UpdateCheckResult check_for_update(const std::string& info_url, std::string_view default_zip_url,
                                   std::string_view version, const HttpsOptions& https);

}  // namespace taluvo
