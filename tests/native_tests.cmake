# Tests that only the host's own processor can run, labelled native: the cross builds run their
# tests under a user-mode emulator (qemu-user) with `ctest -LE native`, and everything else must
# pass there. Read by ctest once the test programs have listed their tests; one line each, with
# the reason. A test renamed without its line here fails the cross runs, which keeps this true.
function(native test reason)
  set_tests_properties(${test} PROPERTIES LABELS native)
endfunction()

# qemu-user runs posix_spawn's vfork as a plain fork, so a failed exec is never reported back:
native(ExecTest.start_failures_give_the_c_runtime_error_numbers "a failed start reads as exit 127")
native(host_children.a_program_that_cannot_start_says_why_in_the_host_s_words "a missing program starts")
native(Dialogue.a_missing_tape_program_is_named_enoent_on_the_local_screen_only "no ENOENT for a missing TAPE.EXE")
native(SysopLog.a_failed_restore_logs_the_tape_program_s_status_and_the_local_report_reaches_the_notices "no ENOENT for a missing TAPE.EXE")
# real-clock load tests: emulated code runs several times slower than the chip's timing they measure
native(RealLineTest.a_caller_typing_while_a_real_child_runs_loses_nothing "beside an emulated child, the emulated door on a busy host misses the FIFO's deadline")
native(RealLineTest.a_paste_while_a_busier_process_holds_the_doors_cpu_loses_nothing "the door's slices between a CPU hog's are too short to drain the FIFO")
native(RealClockLineTest.a_burst_through_the_fifo_reaches_the_line_complete_with_a_few_wakes "the FIFO drains while the program is still polling, before the machine sleeps")
