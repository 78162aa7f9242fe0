// The text that the wizard puts on the clipboard when the user copies the log: a short header that
// says what the run ran on (program, Windows, the devices adb listed), then the log itself. The
// user pastes it into a message to us; nothing is sent anywhere by the program.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// program: the program's name and version, as the title shows them; subPlatform and is64Bit: as
// ClientIdentity holds them; devices: the lines of the run's last device listing ("SERIAL<tab>STATE"),
// none when the run has not listed devices. Line ends become CR LF, as Windows programs paste them.
std::wstring CopiedLogText(const std::wstring& program, std::int32_t subPlatform, bool is64Bit,
                           const std::optional<std::vector<std::wstring>>& devices, const std::wstring& log);
