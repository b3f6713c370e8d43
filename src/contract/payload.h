#pragma once
// What the program writes as JSON (event payloads, command results, the page's messages) keeps
// its keys in the order they are written: each record's table gives the order, and the page and
// the logs read them in that order. nlohmann::json would sort them.
//
// Only for what the program itself writes. Outside input (manifests, the page's requests,
// configuration) is parsed as nlohmann::json: an ordered object looks a key up by walking all of
// them, which a large hostile object would turn into quadratic work.
#include <optional>

#include <nlohmann/json.hpp>

namespace quorvel {

using Payload = nlohmann::ordered_json;

// The value, or JSON null when there is none: how every record writes an optional field.
template <class T>
Payload or_null(const std::optional<T>& value) {
    return value ? Payload(*value) : Payload(nullptr);
}

}  // namespace quorvel
