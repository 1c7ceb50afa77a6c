// The host command line (command.h), the same on every host that has one.
// Uses nothing of a host: the back end's entry hands it the arguments as
// bytes and writes what it answers.
#include "dos/command.h"

#include "dos/text.h"

namespace {

// The switches that every program takes, before its own.
bool HelpFlag, VersionFlag;
const HostSwitch CommonSwitches[] = {
    {"help", 'h', '?', &HelpFlag, "show this help and end", nullptr},
    {"version", 0, 0, &VersionFlag, "show the version and end", nullptr},
};

bool Same(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool Names(const HostSwitch& known, const char* argument, const HostHabits& habits) {
    if (argument[0] == '-' && argument[1] == '-')
        return Same(argument + 2, known.LongName);
    if (argument[0] == '-' && known.ShortName != 0)
        return argument[1] == known.ShortName && argument[2] == '\0';
    if (argument[0] == '/' && habits.DosSlashes && known.DosLetter != 0)
        return Upper(argument[1]) == known.DosLetter && argument[2] == '\0';
    return false;
}

const HostSwitch* SwitchOf(const char* argument, const HostHabits& habits) {
    for (const HostSwitch& known : CommonSwitches)
        if (Names(known, argument, habits))
            return &known;
    for (unsigned i = 0; i < HostCommand.SwitchCount; ++i)
        if (Names(HostCommand.Switches[i], argument, habits))
            return &HostCommand.Switches[i];
    return nullptr;
}

// Appends to a text of fixed capacity, cutting what does not fit.
struct HelpText {
    char* Chars;
    unsigned Capacity;
    unsigned Length;
};

void Add(HelpText& text, char c) {
    if (text.Length + 1 < text.Capacity)
        text.Chars[text.Length++] = c;
}

void Add(HelpText& text, const char* part) {
    for (; *part != '\0'; ++part)
        Add(text, *part);
}

// `part` with "{}" as the program's name.
void AddNamed(HelpText& text, const char* part, const char* name) {
    for (; *part != '\0'; ++part) {
        if (part[0] == '{' && part[1] == '}') {
            Add(text, name);
            ++part;
        } else {
            Add(text, *part);
        }
    }
}

void AddNumber(HelpText& text, unsigned number) {
    char digits[10];
    unsigned count = DecimalDigits(number, digits);
    for (unsigned i = 0; i < count; ++i)
        Add(text, digits[i]);
}

void AddSpaces(HelpText& text, unsigned count) {
    for (unsigned i = 0; i < count; ++i)
        Add(text, ' ');
}

unsigned Length(const char* text) {
    unsigned length = 0;
    while (text[length] != '\0')
        ++length;
    return length;
}

// "/N, -n, --dry-run", each form in a slot of its own, so that the long
// names of every option stand in one column.
void AddNames(HelpText& text, const HostSwitch& known, const HostHabits& habits) {
    if (habits.DosSlashes) {
        if (known.DosLetter != 0) {
            Add(text, '/');
            Add(text, known.DosLetter);
            Add(text, ", ");
        } else {
            AddSpaces(text, 4);
        }
    }
    if (known.ShortName != 0) {
        Add(text, '-');
        Add(text, known.ShortName);
        Add(text, ", ");
    } else {
        AddSpaces(text, 4);
    }
    Add(text, "--");
    Add(text, known.LongName);
}

// "  -n, --dry-run  walk ...", the lines of its help under each other.
void AddOption(HelpText& text, const HostSwitch& known, const HostHabits& habits, unsigned column) {
    unsigned start = text.Length;
    AddSpaces(text, 2);
    AddNames(text, known, habits);
    AddSpaces(text, column > text.Length - start ? column - (text.Length - start) : 1);
    for (const char* at = known.Help; *at != '\0'; ++at) {
        Add(text, *at);
        if (*at == '\n')
            AddSpaces(text, column);
    }
    Add(text, '\n');
}

}  // namespace

CommandRead ReadCommand(int count, const char* const* arguments, const HostHabits& habits) {
    for (int i = 1; i < count; ++i) {
        const HostSwitch* given = SwitchOf(arguments[i], habits);
        if (given == nullptr)
            return {CommandAsks::Wrong, i};
        *given->Flag = true;
    }
    if (HelpFlag)
        return {CommandAsks::Help, 0};
    if (VersionFlag)
        return {CommandAsks::Version, 0};
    return {CommandAsks::Run, 0};
}

unsigned FormatHelp(char* chars, unsigned capacity, const char* name, const HostHabits& habits) {
    HelpText text = {chars, capacity, 0};
    Add(text, "Usage: ");
    Add(text, name);
    // Each switch in its shortest form, so that the line fits a screen
    // however many there are; the options below give every form.
    for (unsigned i = 0; i < HostCommand.SwitchCount; ++i) {
        const HostSwitch& known = HostCommand.Switches[i];
        Add(text, " [");
        if (habits.DosSlashes && known.DosLetter != 0) {
            Add(text, '/');
            Add(text, known.DosLetter);
        } else if (known.ShortName != 0) {
            Add(text, '-');
            Add(text, known.ShortName);
        } else {
            Add(text, "--");
            Add(text, known.LongName);
        }
        Add(text, ']');
    }
    Add(text, '\n');
    AddNamed(text, HostCommand.About, name);
    Add(text, '\n');
    // The help of every option starts in one column.
    unsigned longest = 0;
    for (const HostSwitch& known : CommonSwitches)
        longest = Length(known.LongName) > longest ? Length(known.LongName) : longest;
    for (unsigned i = 0; i < HostCommand.SwitchCount; ++i)
        longest = Length(HostCommand.Switches[i].LongName) > longest ? Length(HostCommand.Switches[i].LongName) : longest;
    unsigned column = 2 + (habits.DosSlashes ? 4 : 0) + 4 + 2 + longest + 2;
    for (unsigned i = 0; i < HostCommand.SwitchCount; ++i)
        AddOption(text, HostCommand.Switches[i], habits, column);
    for (const HostSwitch& known : CommonSwitches)
        AddOption(text, known, habits, column);
    if (habits.Environment[0] != '\0') {
        Add(text, "\nEnvironment:\n");
        Add(text, habits.Environment);
        for (unsigned i = 0; i < HostCommand.SettingCount; ++i) {
            const HostSetting& setting = *HostCommand.Settings[i];
            Add(text, "  ");
            Add(text, setting.Name);
            Add(text, "=N");
            // The help of every variable starts in column 24.
            AddSpaces(text, Length(setting.Name) + 4 + 2 < 24 ? 24 - Length(setting.Name) - 4 : 2);
            Add(text, setting.Help);
            Add(text, " (");
            AddNumber(text, setting.Least);
            Add(text, " to ");
            AddNumber(text, setting.Most);
            Add(text, ")\n");
        }
    }
    Add(text, '\n');
    AddNamed(text, habits.End, name);
    text.Chars[text.Length] = '\0';
    return text.Length;
}

const char* DriveNoteOfRun() {
    for (unsigned i = 0; i < HostCommand.SwitchCount; ++i) {
        const HostSwitch& known = HostCommand.Switches[i];
        if (*known.Flag && known.DriveNote != nullptr)
            return known.DriveNote;
    }
    return HostCommand.DriveNote;
}
