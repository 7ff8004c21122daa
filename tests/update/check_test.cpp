// The update check: decoding and reading the version document, the HTTPS rules (status,
// redirects, certificates, waits) against the loopback host, and the hand-over to the flags.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <thread>

#include "common/text.h"
#include "common/utf8_path.h"
#include "tests/update/update_fixture.h"
#include "update/check.h"
#include "update/update.h"

namespace taluvo {
namespace {

using namespace std::chrono_literals;

// Long enough for any answering host, also under wine on a loaded machine, where a TLS handshake
// alone can take seconds; the waits that must run out are set short where they are used.
constexpr std::chrono::milliseconds kAnswerWait = 30s;
using testing::HttpsHost;
using testing::write_file;

// The fallback download address: every failing or zip-less case expects zip_url to come back as
// exactly this.
constexpr const char* kDefaultZip = "https://localhost/taluvo/build.zip";
// The running version the documents are compared with; an offer is made only when the document
// names a non-empty version that differs from it as text.
constexpr const char* kVersion = "0.0.14";

// One row of the VersionDocument table: the body to read and every field of UpdateCheckResult it
// must produce.
struct DocumentCase {
  const char* label;
  std::string body;
  bool ok;
  bool available;
  std::string latest;
  std::string notes;
  std::string zip_url;
};

// Lets gtest print a row by its label in failure messages instead of dumping the struct's bytes.
void PrintTo(const DocumentCase& c, std::ostream* os) {
  *os << c.label;
}

class VersionDocument : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(VersionDocument, ReadsAsTheCheckMust) {
  const DocumentCase& c = GetParam();
  // read_version_document is called directly, without any network, so each row tests reading
  // alone.
  UpdateCheckResult r = read_version_document(c.body, kDefaultZip, kVersion);
  EXPECT_EQ(r.ok, c.ok);
  // error must be empty exactly when ok is true, so a failure given without a reason fails here.
  EXPECT_EQ(r.error.empty(), c.ok) << r.error;
  EXPECT_EQ(r.available, c.available);
  EXPECT_EQ(r.latest, c.latest);
  EXPECT_EQ(r.notes, c.notes);
  EXPECT_EQ(r.zip_url, c.zip_url);
}

// A UTF-8 byte-order mark, from which the rows with one or two leading marks are built.
const std::string kBom = "\xEF\xBB\xBF";
const std::string kZip = kDefaultZip;

// Rows to note: the version is trimmed of ASCII and Unicode blanks but compared byte for byte, so
// 0.0.014 and 0.0.14A count as new; an empty, absent or non-string version offers nothing; invalid
// bytes are dropped, which turns the broken version back into 0.0.14, equal to kVersion, unless a
// byte-order mark leads, when the whole read fails; anything but a top-level object fails.
INSTANTIATE_TEST_SUITE_P(
    Table, VersionDocument,
    ::testing::Values(
        DocumentCase{"same version", R"({"version": "0.0.14"})", true, false, "0.0.14", "", kZip},
        DocumentCase{"blanks and line break", "{\"version\": \"  0.0.14\\n\"}", true, false,
                     "0.0.14", "", kZip},
        DocumentCase{"unicode spaces", "{\"version\": \"\\u00a00.0.14\\u2003\"}", true, false,
                     "0.0.14", "", kZip},
        DocumentCase{"older is offered", R"({"version": "0.0.13"})", true, true, "0.0.13", "",
                     kZip},
        DocumentCase{"0.0.014 differs as text", R"({"version": "0.0.014"})", true, true, "0.0.014",
                     "", kZip},
        DocumentCase{"0.0.14.0 differs as text", R"({"version": "0.0.14.0"})", true, true,
                     "0.0.14.0", "", kZip},
        DocumentCase{"case matters", R"({"version": "0.0.14A"})", true, true, "0.0.14A", "", kZip},
        DocumentCase{"version empty", R"({"version": "", "zip": "https://h/z.zip"})", true, false,
                     "", "", "https://h/z.zip"},
        DocumentCase{"version absent", R"({"notes": "n"})", true, false, "", "n", kZip},
        DocumentCase{"version not a text", R"({"version": 15})", true, false, "", "", kZip},
        DocumentCase{"zip empty", R"({"version": "1", "zip": ""})", true, true, "1", "", kZip},
        DocumentCase{"zip blank", "{\"version\": \"1\", \"zip\": \" \\t\\n\"}", true, true, "1", "",
                     kZip},
        DocumentCase{"zip trimmed", R"({"version": "1", "zip": "  https://h/a b.zip "})", true,
                     true, "1", "", "https://h/a b.zip"},
        DocumentCase{"notes trimmed, inner space kept", R"({"notes": "  fix  this \n"})", true,
                     false, "", "fix  this", kZip},
        DocumentCase{"other keys ignored, last duplicate wins",
                     R"({"x": [1], "version": "a", "version": "0.0.15"})", true, true, "0.0.15", "",
                     kZip},
        DocumentCase{"byte-order mark dropped", kBom + R"({"version": "0.0.15"})", true, true,
                     "0.0.15", "", kZip},
        DocumentCase{"invalid byte left out",
                     "{\"version\": \"0.0.15\", \"notes\": \"a\xFF"
                     "b\"}",
                     true, true, "0.0.15", "ab", kZip},
        DocumentCase{"invalid byte inside the version",
                     "{\"version\": \"0.0.\xC0\xAF"
                     "14\"}",
                     true, false, "0.0.14", "", kZip},
        DocumentCase{"mark and invalid byte fail",
                     kBom + "{\"version\": \"0.0.15\", \"notes\": \"a\xFF\"}", false, false, "", "",
                     kZip},
        DocumentCase{"two marks fail", kBom + kBom + R"({"version": "0.0.15"})", false, false, "",
                     "", kZip},
        DocumentCase{"top-level list", R"([{"version": "0.0.15"}])", false, false, "", "", kZip},
        DocumentCase{"top-level string", R"("0.0.15")", false, false, "", "", kZip},
        DocumentCase{"not JSON", "version=0.0.15", false, false, "", "", kZip},
        DocumentCase{"empty body", "", false, false, "", "", kZip}));

// --- over HTTPS -----------------------------------------------------------------------------

class CheckOverHttps : public ::testing::Test {
 protected:
  // Three documents on the loopback host: an offer of 0.0.15 with notes and its own zip, one equal
  // to kVersion, and a top-level list that must fail to read.
  void SetUp() override {
    write_file(host.root() / "taluvo" / "version.json",
               R"({"version": "0.0.15", "notes": "new", "zip": "https://h/new.zip"})");
    write_file(host.root() / "same.json", R"({"version": "0.0.14"})");
    write_file(host.root() / "list.json", R"(["0.0.15"])");
  }
  // The text "use host" stands for the host's CA file, so callers can still pass an empty string
  // or any other path through as the CA.
  UpdateCheckResult check(const std::string& url, std::chrono::milliseconds wait = kAnswerWait,
                          std::string ca = "use host") {
    return check_for_update(url, kDefaultZip, kVersion,
                            HttpsOptions{ca == "use host" ? host.ca_file() : ca, wait});
  }
  // The loopback HTTPS server with its root folder, CA file and ports; gtest builds the fixture
  // anew for each test, so each test gets its own.
  HttpsHost host;
};

TEST_F(CheckOverHttps, OfferedVersionIsRead) {
  UpdateCheckResult r = check(host.url("taluvo/version.json"));
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.available);
  EXPECT_EQ(r.latest, "0.0.15");
  EXPECT_EQ(r.notes, "new");
  EXPECT_EQ(r.zip_url, "https://h/new.zip");
}

TEST_F(CheckOverHttps, FailuresGiveTheFailureResult) {
  struct {
    const char* label;
    std::string url;
  } cases[] = {
      {"404", host.url("status/404")},
      {"500", host.url("status/500")},
      {"missing file", host.url("taluvo/nothing.json")},
      {"top-level list", host.url("list.json")},
      {"body shorter than announced", host.url("short/taluvo/version.json")},
      {"too many redirects", host.url("redirect/8/taluvo/version.json")},
      {"redirect to plain http", host.url("redirect-http/taluvo/version.json")},
      {"plain http asked for", host.plain_url("same.json")},
      {"certificate for another host", host.url_on(host.wrong_host_port(), "same.json")},
      {"certificate the CA did not sign", host.url_on(host.untrusted_port(), "same.json")},
      {"nothing listening", "https://localhost:1/taluvo/version.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    UpdateCheckResult r = check(c.url);
    // Whatever the cause, the result must look like a failed read: nothing available, no version
    // or notes, and the default zip kept.
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
    EXPECT_FALSE(r.available);
    EXPECT_EQ(r.latest, "");
    EXPECT_EQ(r.notes, "");
    EXPECT_EQ(r.zip_url, kDefaultZip);
  }
}

TEST_F(CheckOverHttps, FailuresSayWhy) {
  // Each cause its own text: libcurl's message where libcurl found the fault (its wording is
  // the TLS library's and the system's), ours where we did.
  testing::TempDir d;
  struct {
    const char* label;
    std::string url;
    std::string ca = "use host";
    std::chrono::milliseconds wait = kAnswerWait;
    std::string text = "";  // empty: libcurl's, whatever it says
  } cases[] = {
      {"certificate refused", host.url_on(host.untrusted_port(), "same.json")},
      {"connection refused", "https://localhost:1/same.json"},
      {"non-2xx status", host.url("status/404"), "use host", kAnswerWait, "HTTP status 404"},
      {"silence", host.url("silent"), "use host", 1000ms, "no data within the time limit"},
      {"CA file missing", host.url("same.json"), utf8_of(d.path / "missing.pem"), kAnswerWait,
       "cannot read the CA file"},
      {"not a version document", host.url("list.json"), "use host", kAnswerWait,
       "the answer is no version document"},
  };
  // Collects every error text; an insert that finds the text already there means two different
  // causes gave the same message.
  std::set<std::string> seen;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    UpdateCheckResult r = check(c.url, c.wait, c.ca);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
    // Every message, libcurl's included, must fit in kMaxFetchErrorBytes, be valid UTF-8 and hold
    // no line break.
    EXPECT_LE(r.error.size(), kMaxFetchErrorBytes);
    EXPECT_TRUE(is_valid_utf8(r.error)) << r.error;
    EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
    if (!c.text.empty()) {
      EXPECT_EQ(r.error, c.text);
    }
    EXPECT_TRUE(seen.insert(r.error).second) << "said before: " << r.error;
  }
}

// Three hops succeed while eight fail in FailuresGiveTheFailureResult, so the redirect limit lies
// somewhere from 3 to 7.
TEST_F(CheckOverHttps, RedirectsAreFollowed) {
  UpdateCheckResult r = check(host.url("redirect/3/taluvo/version.json"));
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.latest, "0.0.15");
}

TEST_F(CheckOverHttps, SystemStoreDoesNotTrustTheTestCa) {
  if (!testing::system_store_is_checked()) GTEST_SKIP() << "no certificate check to test here";
  // The host's certificate is vouched for by the test CA only.
  for (int port : {host.port(), host.wrong_host_port(), host.untrusted_port()}) {
    // The empty CA is passed through as is, leaving trust to the system store; 2 seconds bounds
    // each refusal.
    EXPECT_FALSE(check(host.url_on(port, "same.json"), 2000ms, "").ok) << port;
  }
}

TEST_F(CheckOverHttps, CaFileIsWhatIsTrusted) {
  UpdateCheckResult r = check(host.url("same.json"), kAnswerWait, host.ca_file());
  EXPECT_TRUE(r.ok) << r.error;

  // The file's name is UTF-8; one that cannot be read trusts nobody, not the system's store.
  testing::TempDir d;
  // path_from_utf8 and utf8_of convert both ways, so the non-ASCII folder name must survive the
  // trip through HttpsOptions to the file system.
  std::filesystem::path named = d.path / path_from_utf8("Zertifikate für Jürgen") / "ca.pem";
  write_file(named, testing::read_file(path_from_utf8(host.ca_file())));
  r = check(host.url("same.json"), kAnswerWait, utf8_of(named));
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(check(host.url("same.json"), 2000ms, utf8_of(d.path / "missing.pem")).ok);
  // A folder exists but is no readable CA file, so it must fail just like a missing one.
  EXPECT_FALSE(check(host.url("same.json"), 2000ms, utf8_of(d.path)).ok);  // a folder
}

TEST_F(CheckOverHttps, DocumentSizeIsCapped) {
  // The notes alone are kMaxVersionDocumentBytes long, so the whole body exceeds the cap by the
  // JSON around them and must be refused.
  std::string big =
      R"({"version": "0.0.15", "notes": ")" + std::string(kMaxVersionDocumentBytes, 'n') + "\"}";
  write_file(host.root() / "big.json", big);
  EXPECT_FALSE(check(host.url("big.json")).ok);
}

TEST_F(CheckOverHttps, SilenceEndsTheCheck) {
  // The host keeps these connections open for minutes; the one-second limit must end them.
  struct {
    const char* label;
    std::string url;
  } cases[] = {
      {"after the request", host.url("silent")},
      {"before the TLS handshake", host.url_on(host.mute_port(), "same.json")},
      {"in the middle of the body", host.url("stall/taluvo/version.json")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(check(c.url, 1000ms).ok);
    // 20 seconds is far above the 1-second limit yet far below the minutes the host stays open, so
    // a limit that never fired fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  }
}

TEST_F(CheckOverHttps, DefaultLimitIsFiveSecondsPerWait) {
  UpdateCheckResult r;
  auto started = std::chrono::steady_clock::now();
  // HttpsOptions gets only the CA file, so its wait is the default that the test name gives.
  r = check_for_update(host.url("silent"), kDefaultZip, kVersion, HttpsOptions{host.ca_file()});
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(r.ok);
  // At least 5 s shows the default is not shorter; under 30 s shows silence still ends the check.
  EXPECT_GE(took, 5s) << r.error;
  EXPECT_LT(took, 30s) << r.error;
}

TEST_F(CheckOverHttps, SlowSteadyServerIsNotCutOff) {
  // Three parts 4 seconds apart: 12 seconds in all, but no single wait reaches 5 seconds.
  UpdateCheckResult r = check_for_update(host.url("trickle/4/taluvo/version.json"), kDefaultZip,
                                         kVersion, HttpsOptions{host.ca_file()});
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.latest, "0.0.15");
}

TEST_F(CheckOverHttps, ConnectionsAreClosedOnExec) {
  // A restart or the started new build must not inherit the connection of a check still in
  // progress. Each transfer stalls for a second, so its socket can be looked at while open.
  struct {
    const char* label;
    std::string url;
  } cases[] = {
      {"waiting for the answer", host.url("silent")},
      {"waiting for the TLS handshake", host.url_on(host.mute_port(), "same.json")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Sockets open before the check belong to the host or to earlier work and are left out by
    // handle.
    std::set<std::uintptr_t> before;
    for (const testing::OpenSocket& s : testing::open_sockets()) before.insert(s.handle);
    std::atomic<bool> done{false};
    // The check runs on its own thread so this one can list the process's sockets while the
    // transfer stalls.
    std::thread t([&] {
      check(c.url, 1000ms);
      done = true;
    });
    std::set<std::uintptr_t> seen, inherited;
    // Loops without a pause, since a socket may exist only briefly; every pass adds what it finds
    // to seen.
    while (!done) {
      for (const testing::OpenSocket& s : testing::open_sockets()) {
        if (before.count(s.handle) || !s.internet) continue;
        seen.insert(s.handle);
        if (!s.close_on_exec) inherited.insert(s.handle);
      }
    }
    t.join();
    // An empty seen would mean the loop never caught the connection, and the inherited check would
    // then prove nothing.
    EXPECT_FALSE(seen.empty());
    EXPECT_TRUE(inherited.empty()) << inherited.size() << " of " << seen.size();
  }
}

// --- the thread body --------------------------------------------------------------------------

struct Flags : UpdateState {
  // Starts zip_url at the default so the cases can expect it unchanged wherever no offer replaces
  // it.
  Flags() { zip_url = kDefaultZip; }
};

TEST_F(CheckOverHttps, BackgroundCheckHandsTheResultOver) {
  struct {
    const char* label;
    std::string path;
    bool available, failed;
    std::string zip_url, offered;
  } cases[] = {
      {"offered", "taluvo/version.json", true, false, "https://h/new.zip", "0.0.15"},
      {"same version", "same.json", false, false, kDefaultZip, "0.0.14"},
      {"failed", "status/404", false, true, kDefaultZip, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Flags f;
    UpdateConfig config;
    config.info_url = host.url(c.path);
    config.default_zip_url = kDefaultZip;
    config.version = kVersion;
    config.ca_file = host.ca_file();
    // Only the fields the check reads are set; 2 seconds keeps the failing case short.
    config.check_wait = 2000ms;
    // The flags are read right after the call returns, so the check has finished on this thread by
    // then, with in_progress cleared.
    check_update_background(config, f);
    EXPECT_TRUE(f.checked);
    EXPECT_EQ(f.available, c.available);
    EXPECT_EQ(f.failed, c.failed) << f.error;
    EXPECT_EQ(f.error.empty(), !c.failed);
    EXPECT_FALSE(f.in_progress);
    EXPECT_EQ(f.zip_url, c.zip_url);
    // offered_version holds the document's version even when it equals kVersion, and stays empty
    // when the check failed.
    EXPECT_EQ(f.offered_version, c.offered);
  }
}

}  // namespace
}  // namespace taluvo
