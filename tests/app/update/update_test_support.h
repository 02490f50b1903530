// What the updater tests share: a throw-away certificate authority and an HTTPS release server on
// 127.0.0.1, Ed25519 release keys, tarballs written member by member and the files the release
// process publishes beside a package.
#pragma once

#include <libsoup/soup.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kestrune::testing {

// A certificate authority and a server certificate for 127.0.0.1 signed by it, made with openssl
// in `folder` for this run only.
struct TestCertificates {
  explicit TestCertificates(const std::string& folder);
  std::string caFile;
  std::string serverCertificate;
  std::string serverKey;
};

class ReleaseServer {
 public:
  struct Route {
    unsigned status = 200;
    std::string body;
    bool chunked = false;  // no Content-Length
    bool stall = false;    // sends half the body, then nothing more
  };
  struct Request {
    std::string path;
    std::string query;
    std::map<std::string, std::string> headers;
  };

  explicit ReleaseServer(const TestCertificates& certificates);
  ~ReleaseServer();

  std::string base() const { return base_; }  // "https://127.0.0.1:<port>"
  void serve(const std::string& path, Route route) { routes_[path] = std::move(route); }
  void remove(const std::string& path) { routes_.erase(path); }
  const std::vector<Request>& requests() const { return requests_; }
  std::vector<Request> requestsFor(const std::string& path) const;

 private:
  static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self);
  SoupServer* server_ = nullptr;
  std::string base_;
  std::map<std::string, Route> routes_;
  std::vector<Request> requests_;
  std::vector<SoupServerMessage*> stalled_;
};

struct ReleaseKeys {
  ReleaseKeys();
  std::string publicKeyBase64;
  std::vector<unsigned char> secretKey;
  // Base64 of the detached signature of `message`.
  std::string sign(const std::string& message) const;
};

struct TarMember {
  enum class Kind { file, folder, symlink, hardlink };
  std::string name;
  Kind kind = Kind::file;
  std::string contents;  // file contents, or the link's target
  int mode = 0644;
};

// A gzip tarball of `members`, as bytes.
std::string makeTarball(const std::vector<TarMember>& members);

// Runs a program (looked up on PATH) to its end; whether it exited with 0. Its error output goes
// to `errors` when given.
bool runProgram(const std::vector<std::string>& argv, std::string* errors = nullptr);

std::string sha256Hex(const std::string& bytes);
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& contents, int mode = 0644);

// The signed checksum text of a package of `version` ("<hex>  kestrune-desktop-<version>-...").
std::string signedText(const std::string& bytes, const std::string& version, bool appImage = false);

// Serves `bytes` at `path` with the checksum and signature files a release publishes beside it,
// signed as `version` (an AppImage when the path ends in ".AppImage").
void publishPackage(ReleaseServer& server, const std::string& path, const std::string& bytes, const ReleaseKeys& keys,
                    const std::string& version = "1.2.0");

}  // namespace kestrune::testing
