// The minisign readers on arbitrary text: a manifest's signature field (the .minisig text or its
// base64), a public key file and its base64 as the configuration holds it. What is accepted,
// written out again in the canonical form, reads back to the same fields, and a signature text
// that is accepted is accepted as base64 too.
#include "crypto/base64.h"
#include "crypto/minisign.h"
#include "fuzz_check.h"

namespace {

using namespace quorvel;
using namespace quorvel::minisign;

std::string padded(std::span<const std::uint8_t> bytes) {
    std::string text = db::base64::encode(bytes);
    while (text.size() % 4 != 0) text += '=';
    return text;
}

template <std::size_t N>
void append(std::vector<std::uint8_t>& out, const std::array<std::uint8_t, N>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

std::string canonical(const Signature& s) {
    std::vector<std::uint8_t> blob = {'E', static_cast<std::uint8_t>(s.algorithm == Algorithm::Prehashed ? 'D' : 'd')};
    append(blob, s.key_id);
    append(blob, s.signature);
    return "untrusted comment: again\n" + padded(blob) + "\ntrusted comment: " + s.trusted_comment + "\n" +
           padded(s.global_signature) + "\n";
}

bool same(const Signature& a, const Signature& b) {
    return a.algorithm == b.algorithm && a.key_id == b.key_id && a.signature == b.signature &&
           a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);

    if (auto signature = parse_signature_field(text)) {
        FUZZ_CHECK(signature->trusted_comment.find('\n') == std::string::npos, "a trusted comment with a line feed");
        auto again = parse_signature(canonical(*signature));
        FUZZ_CHECK(again && same(*again, *signature), "an accepted signature written out again reads otherwise");
        if (text.starts_with("untrusted comment:")) {
            auto encoded = parse_signature_field(padded(fuzz::as_bytes(text)));
            FUZZ_CHECK(encoded && same(*encoded, *signature), "a signature text refused as base64");
        }
    } else {
        FUZZ_CHECK(!signature.error().text().empty(), "a refusal without words");
    }

    for (auto key : {parse_public_key(text), parse_public_key_base64(text)}) {
        if (!key) continue;
        std::vector<std::uint8_t> blob = {'E', 'd'};
        append(blob, key->key_id);
        append(blob, key->key);
        auto again = parse_public_key("untrusted comment: again\n" + padded(blob) + "\n");
        FUZZ_CHECK(again && again->key == key->key && again->key_id == key->key_id,
                   "an accepted key written out again reads otherwise");
        // As the tool prints it: 1 to 16 upper-case hex digits, no leading zero but for the id 0.
        const std::string id = key_id_text(key->key_id);
        FUZZ_CHECK(!id.empty() && id.size() <= 16 && id.find_first_not_of("0123456789ABCDEF") == std::string::npos &&
                       (id == "0" || id[0] != '0'),
                   "a key id not written as the tool writes it");
    }
    return 0;
}
