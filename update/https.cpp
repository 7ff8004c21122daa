#include "update/https.h"

#include <curl/curl.h>

#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/fd_io.h"
#include "common/text.h"
#include "common/utf8_path.h"
#include "net/socket.h"

namespace taluvo {
namespace {

using Clock = std::chrono::steady_clock;

// A bundle of every authority in use is a few hundred KiB.
constexpr std::size_t kMaxCaFileBytes = 4 << 20;

static_assert(CURL_ERROR_SIZE <= kMaxFetchErrorBytes + 1, "libcurl's message must fit");

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;

// One transfer's bookkeeping: when data last arrived, how much of the body, and where it goes.
// A callback that stops the transfer says why in `stopped`; libcurl would only tell that a
// callback stopped it.
struct Transfer {
  Clock::time_point last_data = Clock::now();
  std::chrono::milliseconds wait;
  std::uint64_t max_bytes = 0;
  std::uint64_t received = 0;
  std::function<bool(const char*, std::size_t)> sink;
  const char* stopped = nullptr;
};

// `text` as a fetch's error: one line at most kMaxFetchErrorBytes long, valid UTF-8 (a Windows
// message comes in the system's code page).
std::string error_text(std::string_view text) {
  std::size_t end = text.find_first_of("\r\n");
  if (end != std::string_view::npos) text = text.substr(0, end);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return drop_invalid_utf8(text.substr(0, kMaxFetchErrorBytes));
}

// Header lines count as data as much as body bytes do.
std::size_t on_header(char*, std::size_t size, std::size_t count, void* user) {
  static_cast<Transfer*>(user)->last_data = Clock::now();
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->last_data = Clock::now();
  std::size_t n = size * count;
  // A body without a length, or with a false one, is cut off here before it passes the cap.
  if (n == 0 || n > t->max_bytes - t->received) {
    t->stopped = "the body is larger than allowed";
    return 0;  // anything but n aborts
  }
  t->received += n;
  if (t->sink(data, n)) return n;
  t->stopped = "cannot store the body";
  return 0;
}

// libcurl calls this at least once a second while waiting. Its own low-speed limit averages
// over a window and would cut off a slow but steady server; we bound each silence instead.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (Clock::now() - t->last_data <= t->wait) return 0;
  t->stopped = "no data within the time limit";
  return 1;
}

// Runs once a connection is up (also after a redirect): the wait for the answer starts here,
// the connection itself is bounded by the connect time-out.
int on_request(void* user, char*, char*, int, int) {
  static_cast<Transfer*>(user)->last_data = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// Connections are opened close-on-exec: a restart or the started new build must not inherit
// one that a check or a download still holds.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  int fd = open_stream_socket(address->family, address->socktype, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : static_cast<curl_socket_t>(fd);
}

// The authorities are read here rather than by the TLS library: the file's name is UTF-8, and
// not every TLS library opens a name that way.
std::optional<std::string> read_ca_file(const std::string& name) {
  Fd file = open_for_reading(path_from_utf8(name));
  if (!file.valid()) return std::nullopt;
  std::string pem;
  bool ok = read_each_chunk(file.get(), [&](const char* data, std::size_t n) {
    if (n > kMaxCaFileBytes - pem.size()) return false;
    pem.append(data, n);
    return true;
  });
  if (!ok) return std::nullopt;
  return pem;
}

bool global_init() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

bool perform(const std::string& url, const HttpsOptions& options, Transfer& t,
             std::string& error) {
  if (!global_init()) {
    error = "libcurl cannot start";
    return false;
  }
  // libcurl writes its message for a failure here, more precise than the one for its code. It
  // outlives the handle, which may still write to it while closing.
  char message[CURL_ERROR_SIZE] = "";
  CurlPtr curl(curl_easy_init());
  if (!curl) {
    error = "libcurl cannot start";
    return false;
  }
  CURL* c = curl.get();
  t.wait = options.wait;
  // An announced length beyond the cap fails before any of the body is taken.
  constexpr curl_off_t kLargest = std::numeric_limits<curl_off_t>::max();
  curl_off_t max_size = t.max_bytes > static_cast<std::uint64_t>(kLargest)
                            ? kLargest
                            : static_cast<curl_off_t>(t.max_bytes);
  bool set = curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_MAXREDIRS, options.max_redirects) == CURLE_OK &&
             // The client reads no environment, so proxy variables are not honoured either.
             curl_easy_setopt(c, CURLOPT_PROXY, "") == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_socket) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                              static_cast<long>(options.wait.count())) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, max_size) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_HEADERDATA, &t) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_WRITEDATA, &t) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, on_request) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_PREREQDATA, &t) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t) == CURLE_OK;
  // A host that sends a byte now and then passes every wait; this bounds the sum of them.
  if (set && options.total.count() > 0) {
    set = curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total.count())) ==
          CURLE_OK;
  }
  if (set && !options.ca_file.empty()) {
    // A given CA file replaces the system's authorities instead of adding to them; one that
    // cannot be read trusts nobody.
    std::optional<std::string> pem = read_ca_file(options.ca_file);
    if (!pem) {
      error = "cannot read the CA file";
      return false;
    }
    curl_blob blob{pem->data(), pem->size(), CURL_BLOB_COPY};
    // A TLS library that takes no folder of authorities has none to clear.
    CURLcode no_path = curl_easy_setopt(c, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    // A private authority seldom publishes revocation lists, and Windows' chain check counts a
    // certificate without one as unknown; a certificate listed as revoked still fails.
    set = curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK &&
          curl_easy_setopt(c, CURLOPT_CAINFO, static_cast<char*>(nullptr)) == CURLE_OK &&
          (no_path == CURLE_OK || no_path == CURLE_NOT_BUILT_IN) &&
          curl_easy_setopt(c, CURLOPT_SSL_OPTIONS,
                           static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT)) == CURLE_OK;
  }
  if (!set) {
    error = "libcurl lacks a needed option";
    return false;
  }
  t.last_data = Clock::now();
  CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK) {
    error = error_text(t.stopped ? t.stopped : message);
    if (error.empty()) error = error_text(curl_easy_strerror(code));
    return false;
  }
  long status = 0;
  code = curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK) {
    error = error_text(curl_easy_strerror(code));
    return false;
  }
  if (status < 200 || status > 299) {
    error = "HTTP status " + std::to_string(status);
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> fetch_body(const std::string& url, const HttpsOptions& options,
                                      std::size_t max_bytes, std::string& error) {
  std::string body;
  Transfer t;
  t.max_bytes = max_bytes;
  t.sink = [&](const char* data, std::size_t n) {
    body.append(data, n);
    return true;
  };
  if (!perform(url, options, t, error)) return std::nullopt;
  return body;
}

bool fetch_to_file(const std::string& url, const HttpsOptions& options,
                   const std::filesystem::path& path, std::uint64_t max_bytes, std::string& error) {
  Fd file = create_new_file(path);
  if (!file.valid()) {
    error = "cannot create the download file";
    return false;
  }
  Transfer t;
  t.max_bytes = max_bytes;
  t.sink = [&](const char* data, std::size_t n) { return write_all(file.get(), data, n); };
  bool ok = perform(url, options, t, error);
  if (!file.close() && ok) {
    error = "cannot write the download file";
    return false;
  }
  return ok;
}

}  // namespace taluvo
