/*
 * Checks the Authenticode signature embedded in a PE file and returns the signer's common name and
 * certificate thumbprint. read_layout locates the certificate table, verify_file walks its
 * entries, and verify_entry ties the pieces together: image_hash must equal the digest inside the
 * signed content, and OpenSSL must accept the signature over that content and the signer's chain.
 * Neither check is enough alone, since the first binds the file to the content and the second
 * binds the content to the signer. The two public functions differ in where the bytes and the
 * certificate store come from.
 */
#include "platform/signature.h"
#include "platform/linux/authenticode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/utf8_path.h"

// Authenticode over a PE file (Microsoft's "Windows Authenticode Portable Executable Signature
// Format"): the security directory points at WIN_CERTIFICATE entries holding PKCS#7 SignedData
// whose content is an SpcIndirectDataContent carrying the digest of the PE image.
namespace quorvel::platform {
namespace {

// Table entries of another type are passed over by verify_file.
constexpr std::uint16_t cert_type_pkcs_signed_data = 0x0002;
constexpr const char* spc_indirect_data_oid = "1.3.6.1.4.1.311.2.1.4";
constexpr const char* spc_pe_image_data_oid = "1.3.6.1.4.1.311.2.1.15";

// Turns an OpenSSL free function into a deleter type without state, so the smart pointers below
// stay as small as raw ones. The function must return void, which is why BioPtr uses BIO_free_all
// and not BIO_free.
template <class T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Freer<PKCS7, PKCS7_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Freer<X509_STORE, X509_STORE_free>>;
using BioPtr = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using SigPtr = std::unique_ptr<X509_SIG, Freer<X509_SIG, X509_SIG_free>>;
using ObjPtr = std::unique_ptr<ASN1_OBJECT, Freer<ASN1_OBJECT, ASN1_OBJECT_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Freer<EVP_MD_CTX, EVP_MD_CTX_free>>;

// The newest OpenSSL error with its detail, and the queue cleared.
std::string openssl_error(std::string_view fallback) {
    std::string text;
    const char* data = nullptr;
    int flags = 0;
    unsigned long code = 0;
    // The queue hands out the oldest error first, so text is rebuilt on each round and the last
    // one stays.
    while (unsigned long e = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) {
        code = e;
        text.clear();
        if (const char* reason = ERR_reason_error_string(code)) text = reason;
        // data is readable text only when ERR_TXT_STRING is set.
        if (data && (flags & ERR_TXT_STRING) && *data) text += std::string(text.empty() ? "" : ": ") + data;
    }
    return text.empty() ? std::string(fallback) : text;
}

// The bytes of the file being checked: read from an open file (an installer may be large, so it
// is never read whole) or, for tests, held in memory.
class File {
public:
    explicit File(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    // The span is not copied: the bytes must outlive this object.
    explicit File(std::span<const std::uint8_t> bytes) : bytes_(bytes), in_memory_(true) {}
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The destructor closes fd_, so a copy would lead to the same descriptor being closed twice.
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool ok() const { return in_memory_ || fd_ >= 0; }
    // A failed fstat counts as size 0, which read_layout then turns down as too short for a PE
    // file.
    std::uint64_t size() const {
        if (in_memory_) return bytes_.size();
        struct stat st {};
        return ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    }
    // All or nothing: true means that all n bytes were read. pread takes the offset with each
    // call, so reads do not depend on one another's order.
    bool read_at(std::uint64_t offset, void* out, std::size_t n) const {
        if (in_memory_) {
            // Written as a subtraction because offset + n could wrap around; the first test makes
            // sure that the subtraction itself cannot.
            if (offset > bytes_.size() || n > bytes_.size() - offset) return false;
            if (n > 0) std::memcpy(out, bytes_.data() + offset, n);
            return true;
        }
        auto* p = static_cast<char*>(out);
        while (n > 0) {
            ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            // A result of 0 is the end of the file, reached before n bytes were there.
            if (got <= 0) return false;
            p += got;
            n -= static_cast<std::size_t>(got);
            offset += static_cast<std::uint64_t>(got);
        }
        return true;
    }
    // Builds a little-endian value from its highest byte down, whatever the host's byte order: the
    // bytes 4D 5A give 0x5A, then 0x5A4D. Empty if the file ends too early.
    template <class T>
    std::optional<T> read_le(std::uint64_t offset) const {
        std::array<unsigned char, sizeof(T)> b{};
        if (!read_at(offset, b.data(), b.size())) return std::nullopt;
        T v = 0;
        for (std::size_t i = sizeof(T); i-- > 0;) v = static_cast<T>((v << 8) | b[i]);
        return v;
    }

private:
    int fd_ = -1;
    std::span<const std::uint8_t> bytes_;
    bool in_memory_ = false;
};

// File offsets found by read_layout. On success checksum_at < secdir_at < table_at holds and the
// table ends within the file; image_hash depends on that order.
struct Layout {
    std::uint64_t file_size = 0;
    std::uint64_t checksum_at = 0;  // the optional header's CheckSum (4 bytes)
    std::uint64_t secdir_at = 0;    // the security directory entry (8 bytes)
    std::uint64_t table_at = 0;     // the certificate table: a file offset, not an RVA
    std::uint64_t table_size = 0;
};

// Follows the PE headers from the offset stored at 0x3C. Offsets are widened to 64 bits before
// adding, so large 32-bit values cannot wrap, and a position beyond the end merely makes read_le
// return nothing.
std::expected<Layout, std::string> read_layout(const File& f) {
    const std::string not_pe = "the file is not a Windows program (PE file)";
    Layout l;
    l.file_size = f.size();
    if (l.file_size < 64) return std::unexpected(not_pe);
    auto mz = f.read_le<std::uint16_t>(0);
    auto pe_at = f.read_le<std::uint32_t>(0x3C);
    if (!mz || *mz != 0x5A4D || !pe_at) return std::unexpected(not_pe);
    auto signature = f.read_le<std::uint32_t>(*pe_at);
    auto optional_size = f.read_le<std::uint16_t>(std::uint64_t{*pe_at} + 20);
    // The optional header follows the 4-byte signature and the 20-byte file header. With the PE
    // header at 128, opt is 152 and the checksum lies at 216.
    const std::uint64_t opt = std::uint64_t{*pe_at} + 24;
    auto magic = f.read_le<std::uint16_t>(opt);
    if (!signature || *signature != 0x00004550 || !optional_size || !magic) return std::unexpected(not_pe);
    std::uint64_t count_at = 0, dirs_at = 0;
    // The two header formats, PE32 and PE32+, place the directory count and the directories 16
    // bytes apart. The checksum has the same offset in both.
    if (*magic == 0x10B) {
        count_at = opt + 92;
        dirs_at = opt + 96;
    } else if (*magic == 0x20B) {
        count_at = opt + 108;
        dirs_at = opt + 112;
    } else {
        return std::unexpected(not_pe);
    }
    auto dir_count = f.read_le<std::uint32_t>(count_at);
    l.checksum_at = opt + 64;
    // The security directory is entry 4, counted from 0, with 8 bytes for each entry. With opt at
    // 152 that gives 280 for PE32 and 296 for PE32+.
    l.secdir_at = dirs_at + 4 * 8;
    // At least five directories must be declared for entry 4 to exist, and the entry must lie
    // inside both the optional header and the file.
    if (!dir_count || *dir_count < 5 || l.secdir_at + 8 > opt + *optional_size || l.secdir_at + 8 > l.file_size)
        return std::unexpected(std::string("the file carries no signature"));
    auto table_at = f.read_le<std::uint32_t>(l.secdir_at);
    auto table_size = f.read_le<std::uint32_t>(l.secdir_at + 4);
    if (!table_at || !table_size || *table_at == 0 || *table_size == 0)
        return std::unexpected(std::string("the file carries no signature"));
    l.table_at = *table_at;
    l.table_size = *table_size;
    // A table that began before the end of its own directory entry would overlap the header fields
    // and break the order of the ranges in image_hash.
    if (l.table_at < l.secdir_at + 8 || l.table_at + l.table_size > l.file_size)
        return std::unexpected(std::string("the signature table lies outside the file"));
    return l;
}

// The Authenticode image hash: the whole file in order except the CheckSum, the security
// directory entry and the certificate table itself. Bytes after the table count too, so nothing
// can be appended to a signed file unnoticed.
std::expected<std::vector<unsigned char>, std::string> image_hash(const File& f, const Layout& l, const EVP_MD* md) {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return std::unexpected(openssl_error("digest failed"));
    // For example, with the checksum at 216, the directory entry at 296 and a table of 1000 bytes
    // at 5000 in a file of 6000, the hash covers 0-216, 220-296 and 304-5000. The last range,
    // 6000-6000, is empty and skipped by the loop.
    const std::pair<std::uint64_t, std::uint64_t> ranges[] = {
        {0, l.checksum_at},
        {l.checksum_at + 4, l.secdir_at},
        {l.secdir_at + 8, l.table_at},
        {l.table_at + l.table_size, l.file_size},
    };
    // At most 1 MiB. read_layout refuses files under 64 bytes, so the buffer is not empty; with an
    // empty one n would be 0 and the loop below would not advance.
    std::vector<unsigned char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(1 << 20, l.file_size)));
    for (auto [from, to] : ranges) {
        while (from < to) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), to - from));
            if (!f.read_at(from, buffer.data(), n)) return std::unexpected(std::string("the file could not be read"));
            EVP_DigestUpdate(ctx.get(), buffer.data(), n);
            from += n;
        }
    }
    std::vector<unsigned char> out(static_cast<std::size_t>(EVP_MD_get_size(md)));
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1) return std::unexpected(openssl_error("digest failed"));
    out.resize(len);
    return out;
}

bool same_oid(const ASN1_OBJECT* obj, const char* dotted) {
    // The 1 makes OpenSSL read the text as a dotted number only, not as an object name.
    ObjPtr want(OBJ_txt2obj(dotted, 1));
    return obj && want && OBJ_cmp(obj, want.get()) == 0;
}

// The content octets of the DER element at *p (tag and length skipped), advancing *p past it.
bool enter(const unsigned char** p, long* left, int want_tag, const unsigned char** content, long* content_len) {
    const unsigned char* start = *p;
    int tag = 0, xclass = 0;
    long len = 0;
    // ASN1_get_object moves *p to the content and sets bit 0x80 in its result on error. *p may
    // have moved even when this function returns false, so callers give up on that cursor.
    const int ret = ASN1_get_object(p, &len, &tag, &xclass, *left);
    // For the bytes 30 03 02 01 05 with *left at 5, the header takes 2, the content length 3 fits
    // in the remaining 3, and *left ends at 0.
    if ((ret & 0x80) || tag != want_tag || xclass != V_ASN1_UNIVERSAL || len > *left - (*p - start)) return false;
    *content = *p;
    *content_len = len;
    *p += len;
    *left -= *p - start;
    return true;
}

// The digests an Authenticode signature may use.
const EVP_MD* digest_by_oid(const ASN1_OBJECT* oid) {
    // An unknown algorithm yields null, which both callers report as unsupported.
    switch (OBJ_obj2nid(oid)) {
        case NID_sha1: return EVP_sha1();
        case NID_sha256: return EVP_sha256();
        case NID_sha384: return EVP_sha384();
        case NID_sha512: return EVP_sha512();
        default: return nullptr;
    }
}

// What read_indirect_data takes from the signature: the bytes to hand to PKCS7_verify, and the
// digest that image_hash has to reproduce with md. md points to an object owned by OpenSSL and is
// not freed here.
struct IndirectData {
    std::vector<unsigned char> signed_bytes;  // the SEQUENCE's value: what the signature covers
    const EVP_MD* md = nullptr;
    std::vector<unsigned char> digest;
};

std::expected<IndirectData, std::string> read_indirect_data(PKCS7* p7) {
    const std::string bad = "the signature does not hold Authenticode data";
    // d is a union, so the type has to be checked before d.sign may be used.
    if (!PKCS7_type_is_signed(p7) || !p7->d.sign || !p7->d.sign->contents) return std::unexpected(bad);
    PKCS7* inner = p7->d.sign->contents;
    // OpenSSL has no structure for this content type and keeps it as a generic ASN.1 value in
    // d.other.
    if (!same_oid(inner->type, spc_indirect_data_oid) || !inner->d.other || inner->d.other->type != V_ASN1_SEQUENCE)
        return std::unexpected(bad);
    // This string still includes the SEQUENCE's own tag and length. PKCS#7 signs only the content
    // behind them, hence the enter() call before signed_bytes is filled.
    const ASN1_STRING* seq = inner->d.other->value.sequence;
    const unsigned char* p = seq->data;
    long left = seq->length;
    const unsigned char* body = nullptr;
    long body_len = 0;
    if (!enter(&p, &left, V_ASN1_SEQUENCE, &body, &body_len)) return std::unexpected(bad);

    IndirectData out;
    out.signed_bytes.assign(body, body + body_len);
    // SpcAttributeTypeAndOptionalValue: its type must say "PE image".
    const unsigned char* q = body;
    long q_left = body_len;
    const unsigned char* attr = nullptr;
    long attr_len = 0;
    // On success q stands just behind this first element, at the DigestInfo that is decoded next.
    if (!enter(&q, &q_left, V_ASN1_SEQUENCE, &attr, &attr_len)) return std::unexpected(bad);
    ObjPtr type(d2i_ASN1_OBJECT(nullptr, &attr, attr_len));
    if (!same_oid(type.get(), spc_pe_image_data_oid)) return std::unexpected(bad);
    // DigestInfo, which has the shape of X509_SIG.
    SigPtr digest_info(d2i_X509_SIG(nullptr, &q, q_left));
    if (!digest_info) return std::unexpected(bad);
    const X509_ALGOR* alg = nullptr;
    const ASN1_OCTET_STRING* digest = nullptr;
    // alg and digest point into digest_info, so the digest is copied into out before that object
    // goes away.
    X509_SIG_get0(digest_info.get(), &alg, &digest);
    const ASN1_OBJECT* alg_oid = nullptr;
    X509_ALGOR_get0(&alg_oid, nullptr, nullptr, alg);
    out.md = digest_by_oid(alg_oid);
    if (!out.md) return std::unexpected(std::string("the signature uses an unsupported digest algorithm"));
    out.digest.assign(digest->data, digest->data + digest->length);
    return out;
}

using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Freer<X509_STORE_CTX, X509_STORE_CTX_free>>;

// The first common name of the subject in UTF-8, or an empty string if there is none or it cannot
// be converted.
std::string common_name(X509* cert) {
    X509_NAME* subject = X509_get_subject_name(cert);
    const int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (at < 0) return {};
    unsigned char* utf8 = nullptr;
    const int len = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
    if (len < 0) return {};
    std::string out(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(len));
    // OpenSSL allocated the converted text, so its own free function has to release it.
    OPENSSL_free(utf8);
    return out;
}

// The SHA-256 of the whole encoded certificate as 64 lowercase hex digits, or an empty string if
// hashing fails. A byte 0xA7 becomes "a7", high half first.
std::string thumbprint(X509* cert) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (X509_digest(cert, EVP_sha256(), md, &len) != 1) return {};
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 0xF];
    }
    return out;
}

// OpenSSL has no code-signing purpose of its own, so the chain was checked for any purpose.
// Windows refuses a chain in which a certificate limits its extended key usage to something
// other than code signing (a CA meant for TLS servers, say): so do we. The signer itself must
// name code signing.
std::expected<void, std::string> check_chain_usage(X509* signer, PKCS7* p7, X509_STORE* store) {
    // PKCS7_verify does not hand out the chain it built, so the chain is built again here from the
    // same store, with the certificates in the signature as possible intermediates.
    StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store, signer, p7->d.sign->cert) != 1)
        return std::unexpected(std::string("out of memory"));
    if (X509_verify_cert(ctx.get()) != 1)
        return std::unexpected(std::string(X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()))));
    if (!(X509_get_extended_key_usage(signer) & XKU_CODE_SIGN))
        return std::unexpected(std::string("the signer's certificate is not for code signing"));
    // The chain belongs to ctx and must not be freed or used after it.
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
    // Index 0 is the signer, which was checked above.
    for (int i = 1; i < sk_X509_num(chain); ++i) {
        X509* cert = sk_X509_value(chain, i);
        if (!(X509_get_extension_flags(cert) & EXFLAG_XKUSAGE)) continue;  // no limit set
        // A certificate above the signer may also carry the "any" usage.
        if (X509_get_extended_key_usage(cert) & (XKU_CODE_SIGN | XKU_ANYEKU)) continue;
        return std::unexpected("the certificate \"" + common_name(cert) +
                               "\" in the signer's chain is not for code signing");
    }
    return {};
}

std::expected<Signer, std::string> verify_entry(const File& f, const Layout& l, const unsigned char* der, long len,
                                                X509_STORE* store) {
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &der, len));
    if (!p7) return std::unexpected(std::string("the signature is not valid PKCS#7 data"));
    auto data = read_indirect_data(p7.get());
    if (!data) return std::unexpected(data.error());
    // With exactly one signer there is no doubt about whose name the result carries.
    if (sk_PKCS7_SIGNER_INFO_num(PKCS7_get_signer_info(p7.get())) != 1)
        return std::unexpected(std::string("the signature must have exactly one signer"));
    // Every digest the SignedData names must be one we know: PKCS7_verify cannot verify over any
    // other, and OpenSSL 3.0 leaks its copy of the content when it meets one it cannot make.
    const STACK_OF(X509_ALGOR)* digests = p7->d.sign->md_algs;
    for (int i = 0; i < sk_X509_ALGOR_num(digests); ++i) {
        const ASN1_OBJECT* oid = nullptr;
        X509_ALGOR_get0(&oid, nullptr, nullptr, sk_X509_ALGOR_value(digests, i));
        if (!digest_by_oid(oid))
            return std::unexpected(std::string("the signature uses an unsupported digest algorithm"));
    }

    // The file is hashed with the algorithm named beside the signed digest, as the two can only
    // match if they were made the same way.
    auto hash = image_hash(f, l, data->md);
    if (!hash) return std::unexpected(hash.error());
    // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
    // sides.
    if (hash->size() != data->digest.size() || CRYPTO_memcmp(hash->data(), data->digest.data(), hash->size()) != 0)
        return std::unexpected(std::string("the file was changed after it was signed"));

    // The BIO reads signed_bytes in place without a copy. data is declared earlier and so is
    // destroyed later than content.
    BioPtr content(BIO_new_mem_buf(data->signed_bytes.data(), static_cast<int>(data->signed_bytes.size())));
    if (!content) return std::unexpected(std::string("out of memory"));
    // Clears old entries so that the message below can only come from this verification.
    ERR_clear_error();
    // Flags 0: the signature and the signer's chain are both checked.
    if (PKCS7_verify(p7.get(), nullptr, store, content.get(), nullptr, 0) != 1)
        return std::unexpected(openssl_error("the signature does not verify"));

    // This returns a new stack around certificates that p7 still owns, so sk_X509_free releases
    // the stack alone.
    STACK_OF(X509)* signers = PKCS7_get0_signers(p7.get(), nullptr, 0);
    if (!signers || sk_X509_num(signers) != 1) {
        sk_X509_free(signers);
        return std::unexpected(std::string("the signer's certificate is missing"));
    }
    X509* signer = sk_X509_value(signers, 0);
    sk_X509_free(signers);  // the certificate itself belongs to p7
    if (auto usage = check_chain_usage(signer, p7.get(), store); !usage) return std::unexpected(usage.error());
    return Signer{common_name(signer), thumbprint(signer)};
}

// Tries the table's entries in order and returns the first signer that verifies. If none does, the
// error of the last failure is returned.
std::expected<Signer, std::string> verify_file(const File& f, X509_STORE* store) {
    auto layout = read_layout(f);
    if (!layout) return std::unexpected(layout.error());

    // read_layout has made sure that the table fits in the file, so the file's size bounds this
    // allocation.
    std::vector<unsigned char> table(static_cast<std::size_t>(layout->table_size));
    if (!f.read_at(layout->table_at, table.data(), table.size()))
        return std::unexpected(std::string("the file could not be read"));

    // Several WIN_CERTIFICATE entries may follow one another (8-byte aligned); one valid
    // signature is enough.
    std::string last_error = "the file carries no signature";
    std::size_t at = 0;
    while (at + 8 <= table.size()) {
        // Each entry starts with an 8-byte header in little-endian order: the length at 0, the
        // type at 6. The two bytes at 4 are not looked at.
        const std::uint32_t length =
            table[at] | table[at + 1] << 8 | table[at + 2] << 16 | std::uint32_t{table[at + 3]} << 24;
        const std::uint16_t type = static_cast<std::uint16_t>(table[at + 6] | table[at + 7] << 8);
        // The length includes the header, so less than 8 is impossible, and refusing it also
        // guarantees that the loop moves forward. Past a bad length the next entry cannot be
        // found, so the walk ends.
        if (length < 8 || length > table.size() - at) {
            last_error = "the signature table is malformed";
            break;
        }
        if (type == cert_type_pkcs_signed_data) {
            auto ok = verify_entry(f, *layout, table.data() + at + 8, static_cast<long>(length - 8), store);
            if (ok) return ok;
            last_error = ok.error();
        }
        // Rounds up to the next multiple of 8: a length of 1234 advances by 1240, and 1240 stays
        // 1240.
        at += (static_cast<std::size_t>(length) + 7) & ~std::size_t{7};
    }
    return std::unexpected(last_error);
}

}  // namespace

std::expected<Signer, std::string> verify_authenticode(const std::filesystem::path& file,
                                                       const std::optional<std::filesystem::path>& extra_ca_file) {
    // f is used for the layout check and the verification alike, so both see the same open file
    // even if the path is replaced meanwhile.
    File f(file);
    if (!f.ok()) return std::unexpected(std::string(std::strerror(errno)));
    // Not a program: said before the trust store is read.
    if (auto layout = read_layout(f); !layout) return std::unexpected(layout.error());

    StorePtr store(X509_STORE_new());
    if (!store || X509_STORE_set_default_paths(store.get()) != 1)
        return std::unexpected(openssl_error("the system trust store could not be loaded"));
    // These certificates are added to the system's, not used in their place.
    if (extra_ca_file && X509_STORE_load_file(store.get(), extra_ca_file->c_str()) != 1)
        return std::unexpected("the extra CA file " + path_to_utf8(*extra_ca_file) + " could not be read");
    // PKCS7_verify would otherwise check the chain for S/MIME signing, which a code-signing
    // certificate need not allow. check_chain_usage looks at the usage instead.
    X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
    return verify_file(f, store.get());
}

// Uses the caller's store as it is: neither the system's certificates nor a purpose are set here.
// The caller keeps ownership of the store.
std::expected<Signer, std::string> verify_authenticode_image(std::span<const std::uint8_t> image, X509_STORE* store) {
    return verify_file(File(image), store);
}

}  // namespace quorvel::platform
