/*
 * Keeps the cost-model password sealed with libsodium secretbox under a per-user random key file,
 * and finds the password to log on with. Seal and the opening path both get the key through
 * loadOrMakeKey, which reads the key file only after checking that it is a regular file owned by
 * the effective user with no group or other bits, and only Seal may create it. Sealed text is
 * base64 of a random nonce followed by the secretbox output. Load prefers a systemd credential and
 * otherwise unseals the settings file's value into the caller's Secret. Callers zero their copy of
 * the key once they are done with it.
 */
#include "util/CostPassword.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "util/Ini.h"

namespace costpw {
namespace {

using Key = std::vector<unsigned char>;

void initSodium() {
    // sodium_init returns 0 on first success and 1 on later calls, and both are fine; only a
    // negative result means the library cannot be used, so this may run before every key use.
    if (sodium_init() < 0) throw std::runtime_error("The encryption library could not start");
}

std::string configFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG rules require, and the HOME fallback is
    // used.
    if (xdg && *xdg == '/') return std::string(xdg);
    const char* home = std::getenv("HOME");
    if (!home || !*home) throw std::runtime_error("Neither XDG_CONFIG_HOME nor HOME is set: no place for the password key");
    return std::string(home) + "/.config";
}

void makeFolder(const std::string& path) {
    // An existing folder is accepted as it stands, whatever its mode; only a newly made one gets
    // 0700.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("Cannot create " + path + ": " + std::strerror(errno));
}

// Fills out with exactly n bytes and then demands end of file, so a file longer than n fails as
// well as a short one; EINTR is retried, and a 0 from read before n bytes means the file is short.
bool readExact(int fd, unsigned char* out, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, out + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    unsigned char extra;
    return ::read(fd, &extra, 1) == 0;
}

Key readKey(const std::string& path) {
    // O_NOFOLLOW makes the open fail when the key path is a symbolic link, so the checks below
    // apply to the file itself.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) throw std::runtime_error("Cannot read the password key " + path + ": " + std::strerror(errno));
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw std::runtime_error("The password key " + path + " is not a regular file");
    }
    // 077 covers every group and other permission bit, so 0600 and 0400 pass while 0640 is
    // refused; the file must also belong to the effective user.
    if ((st.st_mode & 077) != 0 || st.st_uid != ::geteuid()) {
        ::close(fd);
        throw std::runtime_error("The password key " + path +
                                 " may be read by other users; refused (it must be yours, mode 0600)");
    }
    Key key(crypto_secretbox_KEYBYTES);
    bool ok = readExact(fd, key.data(), key.size());
    ::close(fd);
    if (!ok) throw std::runtime_error("The password key " + path + " is damaged (not 32 bytes)");
    return key;
}

// The key, made on first use when make is set (sealing); opening never makes one.
Key loadOrMakeKey(bool make) {
    initSodium();
    const std::string path = KeyFilePath();
    struct stat st;
    // lstat, not stat, so a dangling link at the path still counts as present and goes to readKey,
    // which refuses it, instead of being replaced with a new key.
    if (::lstat(path.c_str(), &st) == 0) return readKey(path);
    if (!make)
        throw std::runtime_error("The password key " + path +
                                 " is missing, so the stored cost-model password cannot be opened; set it again");
    // The key sits two folders below the configuration folder's parent, so both are made, parent
    // first: for ~/.config/tsbids/cost-password.key the calls make ~/.config and then
    // ~/.config/tsbids.
    std::string folder = path.substr(0, path.rfind('/'));
    makeFolder(folder.substr(0, folder.rfind('/')));
    makeFolder(folder);
    Key key(crypto_secretbox_KEYBYTES);
    randombytes_buf(key.data(), key.size());
    // Written whole under a private name, then linked into place: a second program making
    // the key at the same moment never reads a half-written file, and the first link wins.
    std::string temp = path + ".XXXXXX";
    // mkostemp replaces the six X's in place and creates the file exclusively, so the temporary
    // name never collides with another writer's.
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("Cannot create the password key " + path + ": " + std::strerror(errno));
    // A short write counts as failure; fsync makes the bytes durable before the final name points
    // at them.
    bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
              ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        ::unlink(temp.c_str());
        sodium_memzero(key.data(), key.size());
        throw std::runtime_error("Cannot write the password key " + path);
    }
    const bool linked = ::link(temp.c_str(), path.c_str()) == 0;
    // errno is saved at once because the unlink below may overwrite it.
    const int linkError = errno;
    ::unlink(temp.c_str());
    if (!linked) {
        sodium_memzero(key.data(), key.size());
        // Another program linked its key first: this one's random key is dropped and the winner's
        // is read, so both seal with the same key.
        if (linkError == EEXIST) return readKey(path);
        throw std::runtime_error("Cannot create the password key " + path + ": " + std::strerror(linkError));
    }
    return key;
}

}  // namespace

std::string KeyFilePath() { return configFolder() + "/tsbids/cost-password.key"; }

std::string Seal(const std::string& plain) {
    Key key = loadOrMakeKey(true);
    // Box layout is the nonce, then the MAC and ciphertext that crypto_secretbox_easy writes; an
    // empty plain still gives nonce plus MAC bytes.
    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    unsigned char* nonce = box.data();
    // A fresh random nonce per seal, so sealing the same password twice gives different text.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                          key.data());
    sodium_memzero(key.data(), key.size());
    // sodium_base64_ENCODED_LEN includes room for the terminating NUL, so after encoding the
    // string is cut back to the encoded length by strlen.
    std::string text(sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), box.data(), box.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(std::strlen(text.c_str()));
    return text;
}

namespace {

// Opens the sealed text into plain, which keeps its room when it has enough.
void unsealInto(const std::string& sealed, std::string& plain) {
    initSodium();
    // Decoded bytes never outnumber the base64 characters, so sealed.size() bounds the box; with
    // no ignore characters given, any blank or character outside the alphabet makes decoding fail.
    std::vector<unsigned char> box(sealed.size());
    size_t len = 0;
    // Text too short to hold a nonce and a MAC is reported as damaged before the key file is
    // touched.
    if (sodium_base642bin(box.data(), box.size(), sealed.data(), sealed.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        throw std::runtime_error("The stored cost-model password is damaged; set it again");
    // false: a missing key file is an error here, since a newly made key could never open older
    // text.
    Key key = loadOrMakeKey(false);
    // The previous content is wiped before the string is resized to the plain length, so its bytes
    // are not left behind in a reused buffer.
    secret::Wipe(plain);
    plain.resize(len - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES);
    int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                        box.data() + crypto_secretbox_NONCEBYTES,
                                        len - crypto_secretbox_NONCEBYTES, box.data(), key.data());
    sodium_memzero(key.data(), key.size());
    // A wrong key or altered text fails the MAC check; plain is wiped so the caller never sees its
    // bytes.
    if (rc != 0) {
        secret::Wipe(plain);
        throw std::runtime_error("The stored cost-model password does not open with the key " + KeyFilePath() +
                                 "; set it again");
    }
}

}  // namespace

std::string Unseal(const std::string& sealed) {
    std::string plain;
    unsealInto(sealed, plain);
    return plain;
}

// Returns false, leaving password untouched, when there is no credential folder or the file does
// not open; once it opens, password is replaced or an error is thrown.
bool FromCredential(secret::Secret& password) {
    const char* dir = std::getenv("CREDENTIALS_DIRECTORY");
    if (!dir || !*dir) return false;
    const std::string path = std::string(dir) + "/cost-password";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string& text = password.str();
    secret::Wipe(text);
    char buf[512];
    ssize_t r;
    bool tooLong = false;
    int readError = 0;
    while ((r = ::read(fd, buf, sizeof buf)) != 0) {
        if (r < 0) {
            if (errno == EINTR) continue;
            readError = errno;   // a part read is no password
            break;
        }
        // Two bytes beyond kLongest are allowed while reading, so a password of exactly kLongest
        // characters ending in CR LF still passes; the trimmed length is decided below.
        if (text.size() + static_cast<size_t>(r) > secret::kLongest + 2) {
            tooLong = true;
            break;
        }
        text.append(buf, static_cast<size_t>(r));
    }
    // The stack buffer held password bytes, so it is zeroed before leaving.
    sodium_memzero(buf, sizeof buf);
    ::close(fd);
    if (readError != 0) {
        secret::Wipe(text);
        throw std::runtime_error("Unable to read the cost-model password of the credential " + path + " (" +
                                 std::strerror(readError) + ")");
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Every trailing CR and LF was trimmed above, so this length test is on the password alone.
    if (tooLong || text.size() > secret::kLongest) {
        secret::Wipe(text);
        throw std::runtime_error("The cost-model password of the credential " + path + " is longer than " +
                                 std::to_string(secret::kLongest) + " characters");
    }
    return true;
}

void Load(const std::string& iniPath, secret::Secret& password) {
    // A credential wins; the settings file is not opened at all then.
    if (FromCredential(password)) return;
    IniFile ini;
    std::string why;
    // Only an unreadable file throws: a missing file loads empty and yields an empty password.
    if (ini.Load(iniPath, why) == IniFile::LoadResult::Unreadable)
        throw std::runtime_error("Unable to read " + iniPath + " (" + why + ")");
    std::string sealed = ini.ReadString(kSection, kKey, "");
    // Wiped first, so an absent or empty sealed value leaves password empty instead of holding
    // older text.
    secret::Wipe(password.str());
    if (!sealed.empty()) unsealInto(sealed, password.str());
}

std::string Load(const std::string& iniPath) {
    secret::Secret password;
    Load(iniPath, password);
    return password.str();
}

void Store(const std::string& iniPath, const std::string& plain) {
    IniFile ini;
    std::string why;
    if (ini.Load(iniPath, why) == IniFile::LoadResult::Unreadable)
        throw std::runtime_error("Unable to read " + iniPath + " (" + why + ")");
    // Seal may create the key file before the settings file is written; its base64 text holds no
    // CR, LF or NUL, so WriteString accepts it.
    ini.WriteString(kSection, kKey, Seal(plain));
    if (!ini.Save(iniPath, why)) throw std::runtime_error("Unable to write to " + iniPath + " (" + why + ")");
}

void Wipe(std::string& text) { secret::Wipe(text); }

}  // namespace costpw
