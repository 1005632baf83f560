/*
 * Runs bytes one at a time through a state machine that stops where the first field ends. Input
 * may be cut anywhere between calls to feed(), since all progress is kept in the members; finish()
 * then decides what the end of input means for the state reached. The field is final only once one
 * of the two has returned true.
 */
#include "version/FirstFieldReader.h"

namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}
bool endsLine(char c) {
    return c == '\r' || c == '\n';
}

} // namespace

bool FirstFieldReader::feed(std::string_view bytes) {
    for (char c : bytes) {
        if (state_ == State::complete)
            break;
        step(c);
    }
    return state_ == State::complete;
}

bool FirstFieldReader::finish() {
    if (state_ == State::byteOrderMark) {
        // A file shorter than a mark, or one that merely starts like it.
        const std::string seen = std::move(markSeen_);
        state_ = State::leadingBlanks;
        for (char c : seen)
            step(c);
    }
    switch (state_) {
    case State::byteOrderMark:
    case State::leadingBlanks: return false;
    case State::unquoted: endUnquoted(); return true;
    case State::quoted:
    case State::complete: state_ = State::complete; return true;
    }
    return false;
}

void FirstFieldReader::step(char c) {
    switch (state_) {
    case State::byteOrderMark:
        markSeen_ += c;
        if (markSeen_ == byteOrderMark) {
            markSeen_.clear();
            state_ = State::leadingBlanks;
        } else if (!byteOrderMark.starts_with(markSeen_)) {
            // The state changes before the replay, so the held bytes take the ordinary path and
            // cannot return here: EF BB 31 puts all three bytes into the field.
            const std::string seen = std::move(markSeen_);
            markSeen_.clear();
            state_ = State::leadingBlanks;
            for (char replayed : seen)
                step(replayed);
        }
        return;
    case State::leadingBlanks:
        if (isBlank(c))
            return;
        if (c == '"') {
            state_ = State::quoted;
            return;
        }
        state_ = State::unquoted;
        // The byte is stepped again as unquoted, so a comma or line end in first place completes
        // an empty field, which still counts as found.
        step(c);
        return;
    case State::unquoted:
        if (c == ',' || endsLine(c))
            endUnquoted();
        else
            field_ += c;
        return;
    case State::quoted:
        // Whatever follows the closing quote on its line is not part of the field.
        if (c == '"' || endsLine(c))
            state_ = State::complete;
        else
            field_ += c;
        return;
    case State::complete: return;
    }
}

void FirstFieldReader::endUnquoted() {
    // Blanks are stored while reading because more text may follow them: 1 2 and a blank before
    // the comma give "1 2".
    while (!field_.empty() && isBlank(field_.back()))
        field_.pop_back();
    state_ = State::complete;
}
