/*
 * Builds the far end of an update for tests: throwaway certificates, an HTTPS server on loopback,
 * a signing key pair and packages to download. TestCertificates must have written its files before
 * a ReleaseServer loads them, and the server answers only while its GLib main context runs.
 * publishPackage joins the parts: it hashes the package, signs the checksum text and serves
 * package, checksum and signature as three routes. The handler logs each request before looking up
 * its route, and tests read that log through requestsFor. Failed setup steps are reported as
 * non-fatal test failures, so the code after them still runs.
 */
#include "tests/app/update/update_test_support.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <iterator>
#include <sys/stat.h>

#include "tests/support/temp_dir.h"

namespace kestrune::testing {

namespace {

void runOpenssl(std::vector<std::string> args) {
  args.insert(args.begin(), "openssl");
  std::string errors;
  EXPECT_TRUE(runProgram(args, &errors)) << "openssl " << args.at(1) << ": " << errors;
}

// A TLS connection made without a database of its own starts from the backend's default one, and
// for that GLib's TLS backend reads the system's whole trust store (some hundred certificates)
// again for every connection: the server's here, and the client's before it takes the one its
// session names. Under the sanitizers that was a quarter of a second per request. For this
// process the default is an authority made for it that signs nothing, one certificate to read: a
// client that does not name the test authority is refused as by the system's store (which knows no
// test authority either), and nothing beyond this machine is reachable from the tests anyway.
void useAnAuthorityThatSignsNothingAsTheDefaultTrust() {
  // The initialiser of a function-local static runs once per process, so only the first server
  // pays for making the authority.
  static const bool done = [] {
    static TempDir folder("kestrune-default-trust-");  // read again for each connection: kept to the end
    const std::string authority = (folder.path() / "ca.crt").string();
    runOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                (folder.path() / "ca.key").string(), "-out", authority, "-days", "2", "-subj",
                "/CN=Kestrune tests' default trust, signs nothing"});
    GError* error = nullptr;
    GTlsDatabase* database = g_tls_file_database_new(authority.c_str(), &error);
    EXPECT_NE(database, nullptr) << (error ? error->message : "");
    g_clear_error(&error);
    // The backend takes its own reference, which is why the local one is dropped just below.
    if (database) g_tls_backend_set_default_database(g_tls_backend_get_default(), database);
    g_clear_object(&database);
    return true;
  }();
  (void)done;
}

}  // namespace

// The three openssl runs depend on each other: the authority signs itself, the server key produces
// a request, and the authority's key turns that request into the server certificate. The folder
// must already exist, and the intermediate files stay in it.
TestCertificates::TestCertificates(const std::string& folder)
    : caFile(folder + "/ca.crt"), serverCertificate(folder + "/server.crt"), serverKey(folder + "/server.key") {
  const std::string caKey = folder + "/ca.key";
  const std::string request = folder + "/server.csr";
  const std::string extensions = folder + "/server.ext";
  writeFile(extensions, "subjectAltName=IP:127.0.0.1\nbasicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n");
  // -nodes leaves the key unencrypted; otherwise openssl would ask for a passphrase and the test
  // would hang or fail.
  runOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", caKey,
              "-out", caFile, "-days", "2", "-subj", "/CN=Kestrune updater test CA", "-addext",
              "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  runOpenssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", serverKey, "-out",
              request, "-subj", "/CN=127.0.0.1"});
  runOpenssl({"x509", "-req", "-in", request, "-CA", caFile, "-CAkey", caKey, "-CAcreateserial", "-out",
              serverCertificate, "-days", "2", "-extfile", extensions});
}

ReleaseServer::ReleaseServer(const TestCertificates& certificates) {
  useAnAuthorityThatSignsNothingAsTheDefaultTrust();
  GError* error = nullptr;
  GTlsCertificate* certificate =
      g_tls_certificate_new_from_files(certificates.serverCertificate.c_str(), certificates.serverKey.c_str(), &error);
  EXPECT_NE(certificate, nullptr) << (error ? error->message : "");
  g_clear_error(&error);
  server_ = soup_server_new("tls-certificate", certificate, nullptr);
  g_clear_object(&certificate);
  // A null path makes this the handler for every path. The server keeps the bare this pointer, so
  // the object must stay at the same address while the server lives.
  soup_server_add_handler(server_, nullptr, &ReleaseServer::handle, this, nullptr);
  // Port 0 lets the system pick a free port, so parallel test runs don't collide. The port is
  // therefore known only after listening and is read back from the server's URIs.
  EXPECT_TRUE(soup_server_listen_local(server_, 0,
                                       static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_IPV4_ONLY | SOUP_SERVER_LISTEN_HTTPS),
                                       &error))
      << (error ? error->message : "");
  g_clear_error(&error);
  GSList* uris = soup_server_get_uris(server_);
  if (uris) base_ = "https://127.0.0.1:" + std::to_string(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

ReleaseServer::~ReleaseServer() {
  for (auto* message : stalled_) {
    soup_message_body_complete(soup_server_message_get_response_body(message));
    soup_server_message_unpause(message);
  }
  soup_server_disconnect(server_);
  g_object_unref(server_);
}

// Returns copies in order of arrival, or an empty vector. The path must match exactly and excludes
// the query: a request for /a?x=1 is found under /a.
std::vector<ReleaseServer::Request> ReleaseServer::requestsFor(const std::string& path) const {
  std::vector<Request> found;
  for (const auto& request : requests_) {
    if (request.path == path) found.push_back(request);
  }
  return found;
}

void ReleaseServer::handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
  auto* self = static_cast<ReleaseServer*>(data);
  Request request;
  request.path = path;
  const char* query = g_uri_get_query(soup_server_message_get_uri(message));
  request.query = query ? query : "";
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(message));
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    // HTTP header names ignore case, so they are stored in lower case and tests must look them up
    // that way. If a header is repeated, the last value wins.
    gchar* lower = g_ascii_strdown(name, -1);
    request.headers[lower] = value;
    g_free(lower);
  }
  // Recorded before the route lookup, so requests answered with 404 are in the log too.
  self->requests_.push_back(request);

  auto it = self->routes_.find(path);
  if (it == self->routes_.end()) {
    soup_server_message_set_status(message, 404, nullptr);
    return;
  }
  const Route& route = it->second;
  soup_server_message_set_status(message, route.status, nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  SoupMessageBody* body = soup_server_message_get_response_body(message);
  // Tested before chunked, so stall wins if both are set. The client gets half the body, 5 bytes
  // of 10, and then waits, because the chunked body is not completed here.
  if (route.stall) {
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    soup_message_body_append(body, SOUP_MEMORY_COPY, route.body.data(), route.body.size() / 2);
    self->stalled_.push_back(message);
    return;
  }
  // Chunked encoding sends no Content-Length, so the client cannot learn the size in advance; the
  // plain response at the end does announce it.
  if (route.chunked) {
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    soup_message_body_append(body, SOUP_MEMORY_COPY, route.body.data(), route.body.size());
    soup_message_body_complete(body);
    return;
  }
  soup_server_message_set_response(message, "application/octet-stream", SOUP_MEMORY_COPY, route.body.data(), route.body.size());
}

ReleaseKeys::ReleaseKeys() : secretKey(crypto_sign_SECRETKEYBYTES) {
  // Must precede any other libsodium call. It returns 1 when already initialised, so only a
  // negative result is a failure.
  if (sodium_init() < 0) ADD_FAILURE() << "libsodium";
  unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
  crypto_sign_keypair(publicKey, secretKey.data());
  // The length macro counts the terminating zero: a 32-byte key gives 44 characters, so 45 bytes.
  char text[sodium_base64_ENCODED_LEN(crypto_sign_PUBLICKEYBYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(text, sizeof text, publicKey, sizeof publicKey, sodium_base64_VARIANT_ORIGINAL);
  publicKeyBase64 = text;
}

// Signs the exact bytes of the message, trailing newline included, so the verifier must be given
// the same text. The 64-byte signature becomes 88 base64 characters plus a newline.
std::string ReleaseKeys::sign(const std::string& message) const {
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       secretKey.data());
  char text[sodium_base64_ENCODED_LEN(crypto_sign_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(text, sizeof text, signature, sizeof signature, sodium_base64_VARIANT_ORIGINAL);
  return std::string(text) + "\n";
}

std::string makeTarball(const std::vector<TarMember>& members) {
  std::string bytes;
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  archive_write_open(
      writer, &bytes, nullptr,
      [](archive*, void* out, const void* data, size_t size) -> la_ssize_t {
        // libarchive hands over compressed output piece by piece; returning the full size tells it
        // that everything was consumed.
        static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
        return static_cast<la_ssize_t>(size);
      },
      nullptr);
  for (const auto& member : members) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, member.name.c_str());
    archive_entry_set_perm(entry, member.mode);
    // For both link kinds contents holds the target, not data. Only a regular file declares a
    // size, which must be set before the header is written and match the data that follows.
    switch (member.kind) {
      case TarMember::Kind::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(member.contents.size()));
        break;
      case TarMember::Kind::folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case TarMember::Kind::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, member.contents.c_str());
        break;
      case TarMember::Kind::hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, member.contents.c_str());
        break;
    }
    archive_write_header(writer, entry);
    if (member.kind == TarMember::Kind::file) archive_write_data(writer, member.contents.data(), member.contents.size());
    archive_entry_free(entry);
  }
  // Closing flushes the end of the archive and the gzip trailer into bytes, so the string is
  // complete only after this.
  archive_write_close(writer);
  archive_write_free(writer);
  return bytes;
}

// Starts the program directly, without a shell, so arguments need no quoting. It blocks the
// calling thread until the program ends, during which a ReleaseServer driven by that thread
// answers nothing. True means it started and exited with 0.
bool runProgram(const std::vector<std::string>& args, std::string* errors) {
  std::vector<gchar*> argv;
  // The pointers borrow from args, which outlives the call.
  for (const auto& arg : args) argv.push_back(const_cast<gchar*>(arg.c_str()));
  argv.push_back(nullptr);
  gint status = 0;
  gchar* output = nullptr;
  GError* error = nullptr;
  const gboolean ran = g_spawn_sync(nullptr, argv.data(), nullptr,
                                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr,
                                    nullptr, nullptr, errors ? &output : nullptr, &status, &error);
  // Holds the program's stderr if it ran, even on success, or else GLib's reason for not starting
  // it.
  if (errors) *errors = ran ? (output ? output : "") : (error ? error->message : "");
  g_free(output);
  g_clear_error(&error);
  return ran && g_spawn_check_wait_status(status, nullptr);
}

std::string sha256Hex(const std::string& bytes) {
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string text = hex;
  g_free(hex);
  return text;
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of its statement, so the contents are written before the
// mode changes. chmod sets the mode exactly, unaffected by the umask.
void writeFile(const std::string& path, const std::string& contents, int mode) {
  { std::ofstream(path, std::ios::binary | std::ios::trunc) << contents; }
  chmod(path.c_str(), static_cast<mode_t>(mode));
}

// Gives one line in sha256sum's format: 64 lower-case hex digits, two spaces and a file name.
// Version 1.2.3 with appImage false names kestrune-desktop-1.2.3-linux-x86_64.tar.gz.
std::string signedText(const std::string& bytes, const std::string& version, bool appImage) {
  return sha256Hex(bytes) + "  kestrune-desktop-" + version + "-linux-x86_64" + (appImage ? ".AppImage" : ".tar.gz") + "\n";
}

void publishPackage(ReleaseServer& server, const std::string& path, const std::string& bytes, const ReleaseKeys& keys,
                    const std::string& version) {
  // The suffix is 9 characters long, so /a.AppImage matches; any other ending counts as a tarball.
  // The path decides only this ending, while the rest of the signed name comes from version.
  const bool appImage = path.size() > 9 && path.compare(path.size() - 9, 9, ".AppImage") == 0;
  const std::string checksum = signedText(bytes, version, appImage);
  server.serve(path, {.body = bytes});
  server.serve(path + ".sha256", {.body = checksum});
  // The signature covers the checksum text rather than the package, so the package is vouched for
  // only through its hash.
  server.serve(path + ".sig", {.body = keys.sign(checksum)});
}

}  // namespace kestrune::testing
