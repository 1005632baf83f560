#pragma once

#include <cstddef>
#include <iostream>
#include <ostream>
#include <streambuf>
#include <string>

// While it lives, passes everything written to `stream` (std::cerr) on as it
// comes and keeps the last line the program told there, "nuvex-updater:
// REASON": after a check that could not tell, that is its reason, for the
// announcement of failing checks. The line is kept to its first
// terminalLineLimit bytes.
class LastToldReason {
public:
    explicit LastToldReason(std::ostream& stream = std::cerr);
    ~LastToldReason();
    LastToldReason(const LastToldReason&) = delete;
    LastToldReason& operator=(const LastToldReason&) = delete;

    // The reason of the last such line, without "nuvex-updater: "; empty
    // when there was none.
    const std::string& reason() const { return buffer_.last(); }

private:
    class Buffer final : public std::streambuf {
    public:
        explicit Buffer(std::streambuf* onward)
            : onward_(onward) {}
        const std::string& last() const { return last_; }
        std::streambuf* onward() const { return onward_; }

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* text, std::streamsize count) override;
        int sync() override;

    private:
        void keep(const char* text, std::size_t count);

        std::streambuf* onward_;
        std::string line_;
        std::string last_;
    };

    std::ostream& stream_;
    Buffer buffer_;
};
