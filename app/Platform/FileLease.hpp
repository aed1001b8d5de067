#pragma once

#include <functional>

namespace quorvex {

// File leases: the kernel holds back another process's open of a leased file for writing (and its
// truncation) until the holder gives the lease up, or until /proc/sys/fs/lease-break-time passes.
// Granted on the user's own files, or to a process with CAP_LEASE; a read lease only while nobody
// (this process included) has the file open for writing, a write lease only while nobody else has
// it open at all. A lease belongs to the open file description: closing it gives the lease up.
//
// When another process comes to open a leased file, a realtime signal of this process's choosing
// (never SIGIO, whose default action ends the process) names the descriptor, and one thread of
// this process calls the handler set with onBreak with it, outside the signal handler.
namespace FileLease {

enum class Kind { read, write };

// 0 once the descriptor holds the lease, else the errno of the refusal (EAGAIN: someone has the
// file open in a way that conflicts; EACCES: not the owner and no CAP_LEASE; EINVAL: a file
// system without leases).
int take(int descriptor, Kind kind);
// Gives the descriptor's lease up (nothing when it holds none).
void release(int descriptor);
// The longest the kernel makes another process wait for a lease (/proc/sys/fs/lease-break-time).
int breakTimeSeconds();
// Whether another process is waiting for the descriptor's lease to be given up.
bool isBreaking(int descriptor);

// The one handler of broken leases, called on the lease thread with the descriptor whose lease
// another process is waiting for. Set before the first take(); a descriptor it does not know is
// one whose lease was given up meanwhile, and is left alone.
void onBreak(std::function<void(int descriptor)> handler);

} // namespace FileLease
} // namespace quorvex
