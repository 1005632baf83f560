#pragma once

#include <string>
#include <string_view>

#include "version/VersionText.h"

// Finds the first field of a version file in bytes fed to it piece by piece,
// so a file of any size is read only as far as its first field.
//
// Leading spaces and tabs are skipped, as is a UTF-8 byte-order mark at the
// very start. A quoted field runs to its closing quote (a quote never closed
// gives the rest of its line); an unquoted one runs to a comma or line end and
// loses its trailing blanks.
class FirstFieldReader {
public:
    // Feeds more bytes; true once the field is complete and no more are needed.
    bool feed(std::string_view bytes);

    // Ends the input; true when a field was found.
    bool finish();

    const VersionText& field() const { return field_; }

private:
    enum class State { byteOrderMark, leadingBlanks, unquoted, quoted, complete };

    void step(char c);
    void endUnquoted();

    State state_ = State::byteOrderMark;
    std::string markSeen_;
    VersionText field_;
};
