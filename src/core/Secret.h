#pragma once

#include <string>
#include <string_view>

// Overwrites the whole of `text`'s buffer, its spare room too, in a way the
// optimiser cannot drop as a dead store, and leaves it empty.
void wipe(std::string& text);

// A password: its bytes in one buffer of its own, wiped whenever they are
// let go (replaced, cleared, moved from or destroyed). Copies are made only
// where one is asked for, and wipe themselves in turn.
class Secret {
public:
    Secret() = default;
    explicit Secret(std::string_view text) { assign(text); }
    ~Secret() { wipe(text_); }
    Secret(const Secret& other) { assign(other.view()); }
    Secret(Secret&& other) noexcept;
    Secret& operator=(const Secret& other);
    Secret& operator=(Secret&& other) noexcept;

    // Wipes what was held before taking `text`.
    void assign(std::string_view text);
    Secret& operator=(std::string_view text) {
        assign(text);
        return *this;
    }
    void clear() { wipe(text_); }

    std::string_view view() const { return text_; }
    const char* c_str() const { return text_.c_str(); }
    bool empty() const { return text_.empty(); }
    std::size_t size() const { return text_.size(); }

    friend bool operator==(const Secret& secret, std::string_view text) {
        return secret.view() == text;
    }

private:
    std::string text_;
};
