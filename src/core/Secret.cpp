#include "core/Secret.h"

#include <string.h>

void wipe(std::string& text) {
    // capacity() bytes and the terminator: a shorter value written earlier
    // may still lie past the end.
    ::explicit_bzero(text.data(), text.capacity() + 1);
    text.clear();
}

// A moved string hands over its heap buffer, or copies a short value into
// the object's own room; either way nothing allocates, and what is left in
// `other` is wiped.
Secret::Secret(Secret&& other) noexcept
    : text_(std::move(other.text_)) {
    other.clear();
}

Secret& Secret::operator=(const Secret& other) {
    if (this != &other)
        assign(other.view());
    return *this;
}

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        wipe(text_);
        text_ = std::move(other.text_);
        other.clear();
    }
    return *this;
}

void Secret::assign(std::string_view text) {
    wipe(text_);
    // One buffer, made big enough at once: growing would leave a copy behind
    // in the old one.
    text_.reserve(text.size());
    text_.assign(text);
}
