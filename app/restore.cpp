#include "app/restore.h"

#include <cstring>

#include "app/catalogue.h"
#include "app/restore_command.h"
#include "app/title.h"
#include "door/base/door_state.h"
#include "door/call/call_log.h"
#include "door/call/lifecycle.h"
#include "door/io/display.h"
#include "door/io/input.h"
#include "door/io/output.h"

namespace {

// Colours of the dialogue.
constexpr int green = 2;
constexpr int bright_green = 10;
constexpr int bright_red = 12;
constexpr int yellow = 14;
constexpr uint8_t bell = 7;

// Thirteen characters admit a nine-character base such as "ABCDEFGHI.ZIP"; it passes the checks
// here and fills column 9 of the search key.
constexpr std::size_t file_name_capacity = 13;
// With the "/L" prefix and the NUL, 25 characters take 28 of the 50 bytes of the volume argument.
constexpr std::size_t volume_name_capacity = 25;

constexpr const char* const instructions_file = "QUARVEL.INS";
constexpr const char* const volume_list_file = "QUARVEL.VOL";

constexpr const char* const text_press_any_key_title = "Press any key..";
constexpr const char* const text_press_any_key = "Press any key...";
constexpr const char* const text_no_configuration = "Error Opening QUARVEL.CFG! NOTIFY SYSOP IMMEDIATELY!";
constexpr const char* const text_instructions_question = "<Y or N> Would you Like to see the instructions? ";
constexpr const char* const text_quit_hint =
    "<Typing the Letter <Q> at any prompt will return you to the BBS>";
constexpr const char* const text_no_wildcards = "<Wildcards NOT Allowed>";
constexpr const char* const text_file_prompt = " Enter name of the file you want to restore: ";
constexpr const char* const text_invalid_file = "Sorry you entered an invalid filename!";
constexpr const char* const text_volumes_heading = "Avalable TAPE VOLUMES are:";
constexpr const char* const text_volume_prompt_start = "Enter the VOLUME that the file ";
constexpr const char* const text_volume_prompt_end = " is in: ";
constexpr const char* const text_no_volume_list =
    "Error Opening VOLUME FILE FOR SCAN! NOTIFY SYSOP IMMEDIATELY!";
constexpr const char* const text_invalid_volume = "You entered an invalid volume..Press any key!";
constexpr const char* const text_scanning = "Scanning Tape Volume ";
constexpr const char* const text_for_file = " for File ";
constexpr const char* const text_please_wait = "...please wait!";
constexpr const char* const text_no_index = "Error Opening %s FOR SCAN! NOTIFY SYSOP IMMEDIATELY!";
constexpr const char* const text_the_file = "The file ";
constexpr const char* const text_not_listed = " was not listed in volume ";
constexpr const char* const text_reenter_hint = "<V> to Re-enter the Volume or <F> to Re-enter the Filename";
constexpr const char* const text_reenter_choice =
    "Choose <V> or <F> or press any other key to return to the BBS: ";
constexpr const char* const text_restoring = "Please Wait...restore in progress!";
constexpr const char* const text_restored = " successfully restored!";
constexpr const char* const text_may_download = " may now be downloaded from the main board";
constexpr const char* const text_another = "Press any key to quit or <R> to Restore another file: ";

// The call log's outcome of a restore, by RestoreResult.
constexpr const char* const restore_outcome_names[] = {"restored", "failed", "stopped"};

// The dialogue's working values, for the whole run.
struct Dialogue {
    // Both arrays have one byte more than the capacity given to take_answer, for the closing NUL.
    char file_name[file_name_capacity + 1] = {};
    char volume_name[volume_name_capacity + 1] = {};
    // Filled once before the first screen; run_restore only reads it, so further restores in the
    // same call use the same directories.
    Configuration configuration{};
};

void show(const char* text) {
    door_puts_console(text);
}

// The colour is not put back afterwards, so a text that needs another one must set it itself.
void show_in(int colour, const char* text) {
    door_colour(colour);
    door_puts_console(text);
}

void newlines(int count) {
    for (int i = 0; i < count; ++i) door_newline();
}

// Shuts the door down first and then logs the end with the same code that goes back to the board.
// A new way out of restore_dialogue must pass here too, or both steps are skipped.
int leave(int code) {
    door_shutdown();
    door_log_end(code, false);
    return code;
}

bool answer_is_quit() {
    // The whole answer must be a capital Q, so a file name such as "QUIT.TXT" is not taken for a
    // wish to leave.
    return std::strcmp(input_line, "Q") == 0;
}

// Copies the answer when it fits; a longer answer is refused rather than cut to something else.
bool take_answer(char* value, std::size_t capacity) {
    std::size_t length = std::strlen(input_line);
    if (length > capacity) {
        // Empties the value so that a refused answer does not leave the previous one in place; the
        // log entry for a refused volume then carries an empty name.
        value[0] = 0;
        return false;
    }
    // The capacity does not count the NUL: an answer of exactly 13 characters copies 14 bytes and
    // fills file_name.
    std::memcpy(value, input_line, length + 1);
    return true;
}

// At least 5 characters, a point with exactly three characters after it, no '*'. A '?' and
// further points are allowed. DOS names hold no blanks (nor control characters): "MYFILE .ZIP"
// would build the key of MYFILE.ZIP and reach the tape program with its blank, and fail there.
bool valid_file_name(const char* file_name) {
    std::size_t length = std::strlen(file_name);
    for (std::size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(file_name[i]) <= ' ') return false;
    // The length is tested first because length - 4 would wrap below zero for a shorter name.
    // "A.ZIP" is the shortest form accepted: 5 characters with the point at index 1.
    // build_search_key relies on this shape when it takes the last three characters as the
    // extension.
    return length >= 5 && file_name[length - 4] == '.' && std::strchr(file_name, '*') == nullptr;
}

void show_title() {
    door_clear_screen();
    if (door_state.ansi_graphics == 0) {
        door_clear_screen();
        door_newline();
        for (const char* line : plain_title) {
            door_puts_console(line);
            door_newline();
        }
    } else {
        door_puts_console(ansi_title_clear);
        door_newline();
        for (const char* line : ansi_title) {
            door_puts_console(line);
            door_newline();
        }
    }
}

// The instructions question; returns false when the call must end.
bool instructions_question() {
    // Only the first letter of the answer counts. An empty line or any other letter clears the
    // screen and asks again, without a limit.
    for (;;) {
        door_clear_screen();
        door_newline();
        show_in(bright_green, text_instructions_question);
        door_colour(yellow);
        door_input();
        // Tested before the answer is looked at; otherwise a call that is over could be asked the
        // same question again and again.
        if (door_state.exit_requested) return false;
        if (input_line[0] == 'Y') {
            door_newline();
            door_display_file(instructions_file);
            show_in(bright_green, text_press_any_key);
            door_wait_key();
            return true;
        }
        if (input_line[0] == 'N') return true;
    }
}

// The screens of the dialogue, in the order a restore passes them, and the end of the call.
enum class Step { file_name, volume, scan, restore, end };

// Where a screen leads: the next screen, or the end of the call with its exit code.
struct Next {
    // The exit code has a meaning only together with Step::end; the loop ignores it for the other
    // steps.
    Step step;
    int exit_code = 0;
};

Next end_call(int exit_code) {
    return {Step::end, exit_code};
}

// The caller names the file; a name that is not a DOS file name is refused and asked for again.
Next file_name_screen(Dialogue& dialogue) {
    door_clear_screen();
    show_in(green, text_quit_hint);
    door_colour(bright_red);
    door_newline();
    door_puts(text_no_wildcards);
    door_colour(bright_green);
    door_puts(text_file_prompt);
    door_colour(yellow);
    door_input();
    // An exit request outranks whatever was typed, so it is tested before Q and before the name is
    // checked.
    if (door_state.exit_requested) return end_call(exit_code::exit_requested);
    if (answer_is_quit()) return end_call(exit_code::caller_quit);
    // take_answer must come first: it fills the copy that valid_file_name then examines, and a
    // name that is too long never reaches the second check.
    if (!take_answer(dialogue.file_name, file_name_capacity) || !valid_file_name(dialogue.file_name)) {
        door_newline();
        door_putc(bell);
        show_in(bright_red, text_invalid_file);
        newlines(2);
        show_in(bright_green, text_press_any_key);
        door_wait_key();
        // Naming its own step makes the loop run this screen afresh, so repeated mistakes do not
        // deepen the stack.
        return {Step::file_name};
    }
    // Only the form of the name has been checked so far; whether the file exists on a volume is
    // settled in scan_screen.
    return {Step::volume};
}

// The caller picks a volume from the list; one that is not on it is asked for again.
Next volume_screen(Dialogue& dialogue) {
    door_clear_screen();
    door_newline();
    show_in(green, text_volumes_heading);
    door_newline();
    door_display_file(volume_list_file);
    door_colour(bright_green);
    door_newline();
    show(text_volume_prompt_start);
    show_in(green, dialogue.file_name);
    show_in(bright_green, text_volume_prompt_end);
    door_colour(yellow);
    door_input();
    if (door_state.exit_requested) return end_call(exit_code::exit_requested);
    if (answer_is_quit()) return end_call(exit_code::caller_quit);
    // An answer that is too long keeps this value: it is treated like an unlisted volume, and the
    // list is not searched.
    VolumeCheck check = VolumeCheck::not_listed;
    if (take_answer(dialogue.volume_name, volume_name_capacity)) check = volume_check(dialogue.volume_name);
    if (check == VolumeCheck::cannot_be_opened) {
        // The 0 and the null pointer take the places of the tape program's status and start error,
        // since it has not been run at this point.
        door_log_restore(dialogue.file_name, dialogue.volume_name, "no-volume-list", 0, nullptr);
        door_colour(bright_red);
        door_putc(bell);
        door_newline();
        show(text_no_volume_list);
        door_press_enter();
        door_newline();
        return end_call(exit_code::no_volume_list);
    }
    if (check == VolumeCheck::not_listed) {
        door_log_restore(dialogue.file_name, dialogue.volume_name, "volume-not-listed", 0, nullptr);
        door_putc(bell);
        door_newline();
        show_in(bright_red, text_invalid_volume);
        door_wait_key();
        // The file name stays in the dialogue, so only the volume is asked for again.
        return {Step::volume};
    }
    return {Step::scan};
}

// The volume's index is searched for the file; when it is not there, the caller chooses to
// enter the volume or the file name again, or to leave.
Next scan_screen(Dialogue& dialogue) {
    newlines(2);
    show_in(bright_green, text_scanning);
    show_in(yellow, dialogue.volume_name);
    show_in(bright_green, text_for_file);
    show_in(yellow, dialogue.file_name);
    show_in(bright_green, text_please_wait);

    newlines(2);
    char index_name[13] = {};
    // index_scan builds index_name before it tries to open the file, so the name is ready for the
    // error text below even when the opening fails.
    IndexScan scan = index_scan(dialogue.file_name, dialogue.volume_name, index_name);
    if (scan == IndexScan::cannot_be_opened) {
        door_log_restore(dialogue.file_name, dialogue.volume_name, "no-index", 0, nullptr);
        door_colour(bright_red);
        door_newline();
        door_printf(text_no_index, index_name);
        door_press_enter();
        door_newline();
        return end_call(exit_code::no_configuration);
    }
    if (scan == IndexScan::not_listed) {
        door_log_restore(dialogue.file_name, dialogue.volume_name, "not-on-volume", 0, nullptr);
        door_newline();
        show_in(bright_red, text_the_file);
        show_in(yellow, dialogue.file_name);
        show_in(bright_red, text_not_listed);
        show_in(yellow, dialogue.volume_name);
        door_colour(green);
        door_newline();
        show(text_reenter_hint);
        door_newline();
        show_in(bright_green, text_reenter_choice);
        uint16_t key = door_wait_key();
        // Both cases of the letter are accepted. F leads through the volume question again as
        // well, because file_name_screen goes on to volume_screen; V keeps the file name and asks
        // only for the volume.
        if (key == 'F' || key == 'f') return {Step::file_name};
        if (key == 'V' || key == 'v') return {Step::volume};
        return end_call(exit_code::not_listed);
    }
    // Last test before the tape program is started: an exit request already noted ends the call
    // here instead of beginning a restore.
    if (door_state.exit_requested) return end_call(exit_code::exit_requested);
    return {Step::restore};
}

// The tape program restores the file; after a restore the caller may restore another.
Next restore_screen(Dialogue& dialogue) {
    newlines(2);
    show_in(yellow, text_restoring);
    TapeRun tape;
    const RestoreResult result =
        run_restore(dialogue.configuration, dialogue.file_name, dialogue.volume_name, &tape);
    door_log_restore(dialogue.file_name, dialogue.volume_name,
                     restore_outcome_names[static_cast<int>(result)], tape.status, tape.start_error);
    // A stop while the tape program ran ends the call as a stop anywhere else does.
    if (door_state.stop_requested) return end_call(exit_code::exit_requested);
    if (result != RestoreResult::restored) {
        show(text_press_any_key);
        door_wait_key();
        return end_call(exit_code::restore_failed);
    }
    newlines(2);
    newlines(2);
    door_colour(green);
    show(dialogue.file_name);
    show(text_restored);
    newlines(2);
    show_in(bright_red, text_the_file);
    show_in(yellow, dialogue.file_name);
    show_in(bright_red, text_may_download);
    newlines(2);
    show_in(bright_green, text_another);
    uint16_t key = door_wait_key();
    if (key != 'R' && key != 'r') {
        newlines(2);
        return end_call(exit_code::normal_end);
    }
    return {Step::file_name};
}

Next screen(Step step, Dialogue& dialogue) {
    // There is no default case, so a compiler that checks enum switches can point out a step added
    // without a screen.
    switch (step) {
        case Step::file_name:
            return file_name_screen(dialogue);
        case Step::volume:
            return volume_screen(dialogue);
        case Step::scan:
            return scan_screen(dialogue);
        case Step::restore:
            return restore_screen(dialogue);
        case Step::end:
            break;
    }
    // The loop stops before it would pass Step::end in; this return gives the function a value on
    // that path too.
    return {Step::end};
}

// The door takes the call over from the board, as the build's options say.
void start_call(const BuildOptions& options, int argc, char** argv) {
    door_state.offhook_on_carrier_loss = 1;
    if (options.use_users_file) door_state.use_users_file = 1;
    char* arguments[3] = {};
    for (int i = 0; i < 3 && i < options.arguments_passed && i + 1 < argc; ++i) arguments[i] = argv[i + 1];
    door_startup(arguments[0], arguments[1], arguments[2]);
}

void no_configuration_screen() {
    door_colour(bright_red);
    door_putc(bell);
    door_newline();
    door_printf("%s", text_no_configuration);
    door_press_enter();
    door_newline();
}

}  // namespace

int restore_dialogue(const BuildOptions& options, int argc, char** argv) {
    start_call(options, argc, argv);
    Dialogue dialogue;
    show_title();
    // after the title, which clears the screen: a log that cannot be written is said here, and
    // the sysop must be able to read it
    door_log_call();
    if (read_configuration(dialogue.configuration) != ConfigurationRead::ok) {
        no_configuration_screen();
        return leave(exit_code::no_configuration);
    }
    door_newline();
    show_in(bright_green, text_press_any_key_title);
    door_wait_key();
    if (!instructions_question()) return leave(exit_code::exit_requested);

    Next next{Step::file_name};
    while (next.step != Step::end) next = screen(next.step, dialogue);
    return leave(next.exit_code);
}
