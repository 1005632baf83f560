#include "session/askSessionHelper.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string.h>
#include <unistd.h>

#include "core/DurationText.h"
#include "core/Secret.h"
#include "core/TerminalText.h"
#include "runner/ProgramRunner.h"
#include "session/SessionProtocol.h"

namespace {

// The start of the helper's standard error, fit for a one-line reason.
std::string firstLine(const std::string& text) {
    // Text without a line feed is taken whole, since find() then gives npos and substr() runs to
    // the end.
    return terminalLine(std::string_view(text).substr(0, text.find('\n')), 200);
}

Status helperFailed(const std::filesystem::path& helper, const std::string& what,
                    Failure kind = Failure::programFailed) {
    return Status::failed(kind, "the session helper " + terminalLine(helper.string()) + " " + what);
}

// The signals a program raises on itself by a fault of its own (or abort()):
// a broken helper. Any other came from outside, such as SIGKILL from the
// kernel's out-of-memory killer or SIGTERM from someone ending it.
bool isCrash(int signal) {
    switch (signal) {
    case SIGSEGV:
    case SIGBUS:
    case SIGABRT:
    case SIGILL:
    case SIGFPE:
    case SIGSYS:
    case SIGTRAP: return true;
    default: return false;
    }
}

std::string signalName(int signal) {
    const char* abbreviation = ::sigabbrev_np(signal);
    return abbreviation != nullptr ? "SIG" + std::string(abbreviation)
                                   : "signal " + std::to_string(signal);
}

// "ok\n..." or "fail KIND\nREASON", and nothing else.
bool readAnswer(std::string_view output, SessionReply& reply) {
    // Everything after "ok\n" is payload, line feeds included: "ok\nab\nc" gives "ab\nc".
    if (output.starts_with(session::okLine)) {
        reply.payload.assign(output.substr(session::okLine.size()));
        reply.status = Status::ok();
        return true;
    }
    if (!output.starts_with(session::failPrefix))
        return false;
    output.remove_prefix(session::failPrefix.size());
    // For "fail storeLocked\nREASON" the prefix is gone by now, so `end` is 11 and the kind is the
    // 11 characters before it.
    const std::size_t end = output.find('\n');
    if (end == std::string_view::npos)
        return false;
    const std::optional<Failure> kind = session::failureNamed(output.substr(0, end));
    std::string_view reason = output.substr(end + 1);
    // An unknown kind, an empty reason or a second line, even a bare line feed at the end, makes
    // the answer unreadable. `reply` has not been touched on any path that returns false.
    if (!kind || reason.empty() || reason.find('\n') != std::string_view::npos)
        return false;
    // The helper passes on the bus's and the store's own words.
    reply.status = Status::failed(*kind, terminalLine(reason, 1000));
    return true;
}

} // namespace

SessionReply askSessionHelper(const std::filesystem::path& helper, std::string_view operation,
                              std::string& input, SessionLimits limits, const WaitHook& wait) {
    SessionReply reply;
    if (helper.empty()) {
        wipe(input);
        reply.status =
            Status::failed(Failure::programFailed, "cannot tell where the session helper " +
                                                       std::string(session::helperName) +
                                                       " is: reinstall nuvex-updater");
        return reply;
    }
    ProgramRun run;
    run.program = helper.string();
    // Its parent, so that it ends at once should that have died before it,
    // and the limits it keeps itself.
    run.arguments = {std::string(operation), std::to_string(::getpid()),
                     std::to_string(limits.bus.count()), std::to_string(limits.whole.count())};
    // Copied, not moved: a short string's bytes would stay behind in `input`.
    run.input = input;
    wipe(input);
    run.limit = limits.whole + session::helperGrace;
    run.wait = wait;
    ProgramResult result = runProgram(run);
    wipe(run.input);
    input.clear();

    switch (result.end) {
    case ProgramEnd::notStarted:
        reply.status = Status::failed(Failure::programFailed, "the session helper did not start (" +
                                                                  result.status.reason() +
                                                                  "): reinstall nuvex-updater");
        break;
    case ProgramEnd::timedOut:
        reply.status = helperFailed(
            helper, "did not answer within " + durationText(run.limit) + " and was stopped",
            Failure::timedOut);
        break;
    case ProgramEnd::signalled:
        if (isCrash(result.signal))
            reply.status =
                helperFailed(helper, "crashed (" + std::string(::strsignal(result.signal)) +
                                         "): reinstall nuvex-updater");
        else
            reply.status = helperFailed(helper, "was ended by " + signalName(result.signal));
        break;
    case ProgramEnd::outputTooLarge:
        reply.status = helperFailed(helper, "wrote far more than an answer");
        break;
    case ProgramEnd::unaccounted: reply.status = result.status; break;
    case ProgramEnd::exited:
    case ProgramEnd::endedEarly:
        if (result.exitStatus == 0 && readAnswer(result.output, reply))
            break;
        if (result.exitStatus == 0) {
            reply.status = helperFailed(helper, "gave no answer that can be read");
        } else {
            const std::string said = firstLine(result.errors);
            reply.status = helperFailed(
                helper, "ended with status " + std::to_string(result.exitStatus) +
                            " without an answer" + (said.empty() ? std::string() : ": " + said));
        }
        break;
    }
    wipe(result.output);
    return reply;
}
