// The call log the host may keep (QUARVEL_LOG): one line per event of the call, each with the
// local date and time and the node, so the nodes of a board can share one file.
#pragma once

// The call has begun: the caller, the drop file's kind and the line the caller is on.
void door_log_call();

// A restore the caller asked for: the file, the volume and how it went (`outcome`: restored,
// failed, stopped, not-on-volume, no-index, volume-not-listed, no-volume-list). For a tape program that
// ran, `tape_status` is its exit status; for one that could not be started, `start_error` names
// why (nullptr otherwise).
void door_log_restore(const char* file_name, const char* volume_name, const char* outcome, int tape_status,
                      const char* start_error);

// The door ends: why (from the reason flags; "stop" for a Ctrl-Break or a stop signal, "start-up"
// when start-up failed, with what the sysop was told of it), the exit code and the minutes the
// call used.
void door_log_end(int exit_code, bool startup_failed);
// A Ctrl-Break or stop signal ended the program before start-up had finished.
void door_log_startup_stopped(int exit_code);

// What a report for the sysop said (door_report_local), kept for the end's line of a start-up
// that fails; start-up forgets the reports of any earlier call first, and whether it told the
// sysop that the log cannot be written (said once a call).
void door_log_note_report(const char* text);
void door_log_forget_reports();
