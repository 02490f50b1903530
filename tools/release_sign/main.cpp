// kestrune_release_sign keygen <secret-key-file> <public-key-file>
//   Makes an Ed25519 key pair: the secret key file (mode 0600, base64 of libsodium's 64-byte secret
//   key) stays with whoever makes releases; the public key (base64 of 32 bytes) is what the program
//   is built with (-DKESTRUNE_RELEASE_PUBLIC_KEY=...).
// kestrune_release_sign sign <secret-key-file> <file> <signature-file>
//   Writes base64 of the detached signature of <file>'s exact bytes.
#include <sodium.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The encoded length counts a terminating NUL, which sodium_bin2base64 writes and the string must
// not keep. With padding, 32 bytes become 44 characters plus the NUL, and 64 bytes become 88 plus
// the NUL.
std::string toBase64(const unsigned char* bytes, std::size_t size) {
  std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

// Reads in binary mode, since the signature covers the exact bytes. An empty file is no failure:
// it gives true and an empty string.
bool readFile(const char* path, std::string& contents) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  contents.assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

bool writeFile(const char* path, const std::string& contents, mode_t mode) {
  // Permissions are set when a file is created, and an existing file would keep its old ones, so
  // it is removed first.
  std::remove(path);
  // A stream creates files with 0666 less the mask. For mode 0600 the mask is 0177, which leaves
  // 0600; for 0644 it is 0133, which leaves 0644. The mask belongs to the whole process, so it is
  // put back as soon as the file is open.
  const mode_t old = umask(0777 & ~mode);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  umask(old);
  out << contents;
  return static_cast<bool>(out);
}

// Returns the exit status for a failed operation, so main can report and leave in one statement.
// Wrong usage exits with 2 instead.
int fail(const std::string& message) {
  std::cerr << "kestrune_release_sign: " << message << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to run before the other libsodium calls. A result of 1 means it was already initialised,
  // so only negative values are errors.
  if (sodium_init() < 0) return fail("libsodium could not start");
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "keygen" && argc == 4) {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(publicKey, secretKey);
    // The secret key goes first, and the public key is not attempted if that fails. The closing
    // newline is stripped again when signing.
    const bool written = writeFile(argv[2], toBase64(secretKey, sizeof secretKey) + "\n", 0600) &&
                         writeFile(argv[3], toBase64(publicKey, sizeof publicKey) + "\n", 0644);
    // Placed before the return so that success and failure both pass it. Unlike a plain memset,
    // the compiler may not drop this call.
    sodium_memzero(secretKey, sizeof secretKey);
    return written ? 0 : fail("could not write the key files");
  }
  if (command == "sign" && argc == 5) {
    std::string keyText;
    std::string message;
    if (!readFile(argv[2], keyText)) return fail(std::string("cannot read the secret key ") + argv[2]);
    if (!readFile(argv[3], message)) return fail(std::string("cannot read ") + argv[3]);
    while (!keyText.empty() && (keyText.back() == '\n' || keyText.back() == '\r' || keyText.back() == ' ')) keyText.pop_back();
    std::vector<unsigned char> secretKey(crypto_sign_SECRETKEYBYTES);
    std::size_t length = 0;
    // No characters are ignored while decoding, hence the trimming of line ends above. The length
    // test refuses valid base64 of the wrong size: a public key file decodes to 32 bytes, not 64.
    if (sodium_base642bin(secretKey.data(), secretKey.size(), keyText.data(), keyText.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != crypto_sign_SECRETKEYBYTES) {
      sodium_memzero(keyText.data(), keyText.size());
      return fail("the secret key file does not hold an Ed25519 secret key");
    }
    sodium_memzero(keyText.data(), keyText.size());
    unsigned char signature[crypto_sign_BYTES];
    // The signature's length is fixed at crypto_sign_BYTES, so the pointer for returning it stays
    // null.
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secretKey.data());
    sodium_memzero(secretKey.data(), secretKey.size());
    return writeFile(argv[4], toBase64(signature, sizeof signature) + "\n", 0644) ? 0 : fail("could not write the signature");
  }
  // Reached by an unknown command and equally by a known one with the wrong number of arguments.
  std::cerr << "usage: kestrune_release_sign keygen <secret-key-file> <public-key-file>\n"
               "       kestrune_release_sign sign <secret-key-file> <file> <signature-file>\n";
  return 2;
}
