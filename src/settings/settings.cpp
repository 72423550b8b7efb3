/*
 * Defines the global settings records at their built-in values and can restore them all, passing
 * the restored port records on to the serial driver.
 */
#include "settings/settings.h"

#include "settings/port_line.h"

SessionFlags sessionFlags;
PortRecord portRecords[2];
PortRecord* currentPort = &portRecords[0];
PacketParams activeParams;
PacketParams defaultParams;
ExtensionSettings extensionSettings;
HostSwitches hostSwitches;
// This 1 and defaultDrive's are repeated in resetSettings, so change both places together.
uint8_t chosenBlockCheck = 1;
uint8_t defaultDrive = 1;
bool serverFileCommands = false;

const char kBuiltInPrompt[] = "Drovik-MS>";
char promptBuffer[kPromptBufferSize];
const char* currentPrompt = kBuiltInPrompt;

void resetSettings() {
    sessionFlags = SessionFlags{};
    portRecords[0] = PortRecord{};
    portRecords[1] = PortRecord{};
    currentPort = &portRecords[0];
    activeParams = PacketParams{};
    defaultParams = PacketParams{};
    extensionSettings = ExtensionSettings{};
    hostSwitches = HostSwitches{};
    chosenBlockCheck = 1;
    defaultDrive = 1;
    serverFileCommands = false;
    promptBuffer[0] = 0;
    currentPrompt = kBuiltInPrompt;
    // Comes last because it reads portRecords and currentPort; earlier, the driver would get old
    // values.
    handPortsToLine();
}
