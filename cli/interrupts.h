// What an interrupt (SIGINT, SIGTERM, SIGHUP) does: a thread of its own waits for the signal,
// so the files in flight are cleaned up in ordinary code while the other threads go on, and
// then the process ends as the signal would have ended it.
//
// One lock orders every change of the outputs against that cleanup: creating and recording a
// temporary file, renaming it into place, moving staged files. The interrupt takes it and
// never gives it back, so once the cleanup has started no thread creates, renames or moves a
// file, and none is between creating a temporary and recording it.
#pragma once

#include <mutex>
#include <string>

// Blocks the three signals in the calling thread, and so in every thread it starts later, and
// starts the thread that waits for them. Call first in main, before any other thread exists.
// Throws std::system_error when that thread cannot be started.
void handle_interrupts();

// Called as the program ends: when an interrupt has arrived (or is being handled), waits for
// it to end the process, so that a run interrupted as it finishes ends as interrupted too.
void let_interrupt_end_the_process();

// The outputs' lock (recursive: the interrupt's own action writes a file under it).
std::unique_lock<std::recursive_mutex> lock_outputs();

// A temporary file to remove on an interrupt, and its removal from that list once it is
// renamed or removed. Call both with the outputs' lock held.
void record_temporary(const std::string& path);
void forget_temporary(const std::string& path);

// The one folder of staged outputs (frames) to empty and remove on an interrupt; an empty path
// clears it. Call with the outputs' lock held.
void set_staging_folder(const std::string& path);

// Run on an interrupt with the outputs' lock held, before the temporaries are removed, with
// the signal's number (batch writes the report of the samples that finished). Null clears it.
// Taking the lock to clear it waits for an interrupt already under way (which ends the process).
using InterruptAction = void (*)(void* context, int sig);
void set_interrupt_action(InterruptAction action, void* context);
