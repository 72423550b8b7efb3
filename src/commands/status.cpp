/*
 * Both commands act only after confirmLine() succeeds, so an unconfirmed line prints nothing here
 * and returns the failed outcome.
 */
#include "commands/status.h"

#include <string_view>

#include "cmdline/parser.h"
#include "console/console.h"
#include "settings/status_text.h"

void printKeyDefinition(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        // Unsigned, so that bytes from 128 up pass through as they are; as a negative char they
        // would satisfy c < 32.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            conPrint("\r\n");
            ++i;
        } else if (c < 32 || c == 127) {
            // Three octal digits from the top bits down: ESC, 27, gives 0, 3, 3 and prints \033.
            const char octal[4] = {'\\', char('0' + (c >> 6)), char('0' + ((c >> 3) & 7)),
                                   char('0' + (c & 7))};
            conPrint(std::string_view(octal, 4));
        } else {
            conOut(char(c));
        }
    }
}

CommandOutcome statusCommand() {
    if (!confirmLine()) return commandOutcome(false);
    conPrint("\r\n");
    conPrint(buildStatusText());
    return commandOutcome(true);
}

CommandOutcome showKeyCommand() {
    if (!confirmLine()) return commandOutcome(false);
    conPrint("\r\nPress key: ");
    conPrint("\r\n");
    printKeyDefinition("Set Key not supported on VICTOR/SIRIUS Drovik");
    conPrint("\r\n");
    return commandOutcome(true);
}
