/*
 * Turns the vault's State into one flat run of bytes and back, and hashes client paths into the
 * identifiers that key it. serialise() appends fields through the put_ helpers and deserialise()
 * takes them off through a Reader in the same order, so a change on one side needs its match on
 * the other. Map order is part of the layout: the writer follows it, and the reader demands
 * strictly rising keys. A failed read ends the whole parse with an error text, and the partly
 * filled State is dropped.
 */
#include "db/vault_state.h"

#include "crypto/crypto.h"

namespace quorvel::db::vault {
namespace {

// Goes into each hash ahead of the path. With another text here the same path gives another
// identifier, and clients in existing vaults are no longer found under theirs.
constexpr std::string_view client_id_label = "quorvel-vault-client-id-v1:";
// Each length field is a u32; no vault we write comes near it, and a reader that trusted a
// larger one would allocate whatever a damaged file asked for.
constexpr std::uint32_t max_field = 1u << 24;

void put_u8(SecureBytes& out, std::uint8_t v) { out.push_back(v); }
// Least significant byte first, whatever the machine's own byte order: 0x01020304 goes out as 04
// 03 02 01.
void put_u32(SecureBytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u64(SecureBytes& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_bytes(SecureBytes& out, std::span<const std::uint8_t> bytes) {
    put_u32(out, static_cast<std::uint32_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
}
void put_text(SecureBytes& out, std::string_view text) {
    put_bytes(out, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// A cursor over bytes it does not own. The spans from raw() and field() point into the caller's
// buffer, so what must outlast it has to be copied. u8(), u32(), u64() and raw() check the length
// first and leave the position alone when they fail.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool at_end() const { return pos_ == bytes_.size(); }
    std::optional<std::uint8_t> u8() {
        if (left() < 1) return std::nullopt;
        return bytes_[pos_++];
    }
    std::optional<std::uint32_t> u32() {
        if (left() < 4) return std::nullopt;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint32_t{bytes_[pos_++]} << (8 * i);
        return v;
    }
    std::optional<std::uint64_t> u64() {
        if (left() < 8) return std::nullopt;
        std::uint64_t v = 0;
        // Widened before the shift: a bare byte would be promoted to int, where a shift by 32 or
        // more is undefined.
        for (int i = 0; i < 8; ++i) v |= std::uint64_t{bytes_[pos_++]} << (8 * i);
        return v;
    }
    std::optional<std::span<const std::uint8_t>> raw(std::size_t n) {
        // Compares n with what is left, not pos_ + n with the size, as that sum could wrap for a
        // huge n.
        if (left() < n) return std::nullopt;
        auto out = bytes_.subspan(pos_, n);
        pos_ += n;
        return out;
    }
    std::optional<std::span<const std::uint8_t>> field() {
        auto n = u32();
        if (!n || *n > max_field) return std::nullopt;
        return raw(*n);
    }

private:
    std::size_t left() const { return bytes_.size() - pos_; }
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

std::unexpected<std::string> malformed(std::string_view why) {
    return std::unexpected("vault state is malformed: " + std::string(why));
}

// A map of name -> bytes, written in key order.
void put_named(SecureBytes& out, const std::map<std::string, SecureBytes>& map) {
    put_u32(out, static_cast<std::uint32_t>(map.size()));
    for (const auto& [name, bytes] : map) {
        put_text(out, name);
        put_bytes(out, bytes);
    }
}

std::expected<void, std::string> read_named(Reader& in, std::map<std::string, SecureBytes>& map,
                                            std::string_view what) {
    auto count = in.u32();
    if (!count) return malformed("truncated " + std::string(what) + " count");
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto name = in.field();
        auto bytes = name ? in.field() : std::nullopt;
        if (!bytes) return malformed("truncated " + std::string(what));
        std::string key(name->begin(), name->end());
        // Comparing with the last key is enough, as the map is sorted: "a", "b" passes, while "b",
        // "a" and "a", "a" both fail. So emplace() never meets a key that is already there.
        if (!map.empty() && !(map.rbegin()->first < key)) return malformed(std::string(what) + " names out of order");
        map.emplace(std::move(key), secure_copy(*bytes));
    }
    return {};
}

}  // namespace

// Hashes the path's bytes as given, with no normalising: "a/b" and "a/b/" are two clients.
ClientId client_id(std::string_view client_path) {
    SecureBytes input(client_id_label.begin(), client_id_label.end());
    input.insert(input.end(), client_path.begin(), client_path.end());
    return crypto::sha256(input);
}

// Equal states give equal bytes, since the maps are walked in key order. A state without clients
// is five bytes: 01 for the format, then a count of 00 00 00 00.
SecureBytes serialise(const State& state) {
    SecureBytes out;
    put_u8(out, state_format);
    put_u32(out, static_cast<std::uint32_t>(state.clients.size()));
    for (const auto& [id, client] : state.clients) {
        out.insert(out.end(), id.begin(), id.end());
        put_u32(out, static_cast<std::uint32_t>(client.store.size()));
        for (const auto& [key, record] : client.store) {
            put_text(out, key);
            put_bytes(out, record.value);
            put_u8(out, record.expires_at ? 1 : 0);
            if (record.expires_at) put_u64(out, *record.expires_at);
        }
        put_named(out, client.secrets);
        put_named(out, client.keys);
    }
    return out;
}

std::expected<State, std::string> deserialise(std::span<const std::uint8_t> bytes) {
    Reader in(bytes);
    auto format = in.u8();
    if (!format) return malformed("empty");
    if (*format != state_format) return malformed("unknown format " + std::to_string(*format));
    auto clients = in.u32();
    if (!clients) return malformed("truncated client count");
    State state;
    // The count reserves no memory, so one far too large just runs into a truncated read.
    for (std::uint32_t c = 0; c < *clients; ++c) {
        auto raw_id = in.raw(32);
        if (!raw_id) return malformed("truncated client identifier");
        ClientId id{};
        std::copy(raw_id->begin(), raw_id->end(), id.begin());
        if (!state.clients.empty() && !(state.clients.rbegin()->first < id))
            return malformed("client identifiers out of order");
        ClientState client;
        auto records = in.u32();
        if (!records) return malformed("truncated store record count");
        for (std::uint32_t r = 0; r < *records; ++r) {
            auto key = in.field();
            auto value = key ? in.field() : std::nullopt;
            // Each read is tried only if the one before it worked, so the check of flag covers key
            // and value too.
            auto flag = value ? in.u8() : std::nullopt;
            if (!flag) return malformed("truncated store record");
            StoreRecord record{secure_copy(*value), std::nullopt};
            if (*flag == 1) {
                auto expires = in.u64();
                if (!expires) return malformed("truncated store record expiry");
                record.expires_at = *expires;
            } else if (*flag != 0) {
                return malformed("bad store record expiry flag");
            }
            std::string name(key->begin(), key->end());
            if (!client.store.empty() && !(client.store.rbegin()->first < name))
                return malformed("store record keys out of order");
            client.store.emplace(std::move(name), std::move(record));
        }
        if (auto ok = read_named(in, client.secrets, "secret record"); !ok) return std::unexpected(ok.error());
        if (auto ok = read_named(in, client.keys, "record key"); !ok) return std::unexpected(ok.error());
        state.clients.emplace(id, std::move(client));
    }
    if (!in.at_end()) return malformed("trailing bytes");
    return state;
}

}  // namespace quorvel::db::vault
