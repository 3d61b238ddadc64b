// SPDX-License-Identifier: MIT
// libFuzzer target over the SCPI server's line handling: a client's bytes,
// cut into pieces where the input says, go through the server's line
// splitter into the instrument, as they do in lmx23x6ctl serve. It checks
// properties, not only that nothing crashes:
//  - no line from the splitter holds an LF or passes the bound, and an
//    overrun comes instead of the line;
//  - a reply is one line: it holds no LF or CR, since the client reads up
//    to the LF;
//  - every line handed to the wire is one the module reads (letter,
//    fixed-width hex, CR LF), so that no client's bytes reach the wire raw;
//  - a line that maySend() says sends nothing hands the wire nothing, so
//    that the server's bounded queue never lets a sending line past it;
//  - every error in the client's queue prints safely: no control byte, DEL
//    or C1 control reaches a client's terminal.
// The wire's state is taken from the input as well: now free, now holding
// lines, now lost.
//
// The first input byte chooses where pieces end (every n-th byte), the second
// the wire's state between lines; the rest are the client's bytes.

#include "registers/wire.h"
#include "scpi/instrument.h"
#include "scpi/lines.h"
#include "support/fakemoduleport.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace lmx;
using namespace lmx::scpi;

[[noreturn]] void fail(const char* property, std::string_view detail) {
    std::fprintf(stderr, "scpi_fuzz: %s: %.*s\n", property, int(detail.size()), detail.data());
    std::abort();
}

void checkSent(std::string_view line) {
    if (line.size() < 3 || !line.ends_with("\r\n")) {
        fail("a wire line ends with CR LF", line);
    }
    if (!parseCommandLine(line.substr(0, line.size() - 1))) {
        fail("a wire line is one the module reads", line);
    }
}

void checkPrintable(std::string_view text, const char* property) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        const bool c1 =
            b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (b < 0x20 || b == 0x7F || c1) {
            fail(property, text);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::size_t piece = std::size_t(data[0] % 64) + 1;
    const std::uint8_t states = data[1];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);

    FakeModulePort wire;
    const EmptySetupBook book;
    Instrument instrument(wire, book, Chip::Any, "0.0.0");
    ClientStatus client;
    // A short bound as well as the server's, so that overruns come often.
    LineSplitter splitter(states & 0x80 ? 64 : kMaxLineBytes);
    const std::size_t bound = states & 0x80 ? 64 : kMaxLineBytes;
    int turn = 0;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        for (const Line& line : splitter.feed(bytes.substr(at, piece))) {
            if (line.text.find('\n') != std::string::npos || line.text.size() > bound ||
                (line.overrun && !line.text.empty())) {
                fail("a line holds no LF and keeps to its bound", line.text);
            }
            if (line.overrun) {
                Instrument::overrun(client);
                continue;
            }
            // The wire's state for this line, from the input.
            const int state = (states >> (turn++ % 3 * 2)) & 3;
            wire.lost = state == 3 ? std::optional<std::string>("the port was lost") : std::nullopt;
            wire.empty = state != 2;
            wire.waiting = {.waitingBytes = state == 2 ? 2048u : 0u, .stalled = {}};
            const bool maySend = Instrument::maySend(line.text);
            const std::size_t before = wire.sent.size();
            const LineResult result = instrument.run(line.text, client);
            if (!maySend && wire.sent.size() != before) {
                fail("a line that maySend() calls silent sends nothing", line.text);
            }
            for (std::size_t i = before; i < wire.sent.size(); ++i) {
                checkSent(wire.sent[i]);
            }
            if (result.reply) {
                if (result.reply->find_first_of("\r\n") != std::string::npos) {
                    fail("a reply is one line", *result.reply);
                }
                if (result.completionAt && (*result.completionAt >= result.reply->size() ||
                                            (*result.reply)[*result.completionAt] != '1')) {
                    fail("*OPC?'s place in the reply holds its 1", *result.reply);
                }
            }
        }
    }
    for (std::string error = client.next(); error.rfind("0,", 0) != 0; error = client.next()) {
        checkPrintable(error, "an error text prints safely");
    }
    return 0;
}
