// The settings that a host build reads from its environment, and their
// ranges: the one table that the code, the help (command.h) and the manual
// pages (checked by the tests) follow. A setting that is given and is no
// number of its range is not taken: the program says so in one line and
// goes on with the default, as if it were not set; an empty one is not set.
#pragma once

struct HostSetting {
    const char* Name;
    unsigned Least;
    unsigned Most;
    const char* Help;  // its line in --help, after "NAME=N  "
};

constexpr HostSetting SearchThreadsSetting = {"DOS_SEARCH_THREADS", 0, 16, "worker threads of the directory searches"};
constexpr HostSetting EraseThreadsSetting = {"DOS_ERASE_THREADS", 0, 8, "worker threads of the erases"};

constexpr const HostSetting* HostSettings[] = {&SearchThreadsSetting, &EraseThreadsSetting};

enum class SettingGiven : unsigned char { No, Yes, Wrong };

// What the text of a setting gives: No for none (nullptr) or an empty one,
// Yes with the value for decimal digits alone that make a number of the
// range, Wrong for anything else.
[[nodiscard]] constexpr SettingGiven ReadSettingText(const HostSetting& setting, const char* text, unsigned& value) {
    if (text == nullptr || text[0] == '\0')
        return SettingGiven::No;
    unsigned number = 0;
    for (const char* at = text; *at != '\0'; ++at) {
        if (*at < '0' || *at > '9' || number > setting.Most)
            return SettingGiven::Wrong;
        number = number * 10 + static_cast<unsigned>(*at - '0');
    }
    if (number < setting.Least || number > setting.Most)
        return SettingGiven::Wrong;
    value = number;
    return SettingGiven::Yes;
}

// The setting of the given name, nullptr for none.
[[nodiscard]] constexpr const HostSetting* SettingNamed(const char* name) {
    for (const HostSetting* setting : HostSettings) {
        const char* a = setting->Name;
        const char* b = name;
        while (*a != '\0' && *a == *b) {
            ++a;
            ++b;
        }
        if (*a == *b)
            return setting;
    }
    return nullptr;
}
