// The Windows named-pipe calls, served on Unix-domain stream sockets.
//
// Each call returns the Windows system error number (0 on success) and keeps the
// shape of its kernel32 namesake, so that npipe reads the same on either
// platform. A pipe name "\\.\pipe\NAME" maps to a folder in a per-user 0700
// runtime folder; each pipe instance waiting for a client is one listening
// socket in it, so a client takes one free instance or finds the pipe busy.
// Both ends check that the peer runs as the same user.
//
// Overlapped operations complete on one background I/O thread, which sets the
// operation's event; CancelIoEx makes a pending operation complete with
// kErrorOperationAborted and the count transferred so far.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/wintypes/wintypes.h"

namespace winpipe {

// A handle stands for an entry of the stand-in's own object table.
using Handle = wintypes::HANDLE;
inline constexpr Handle kNoHandle = nullptr;

using ErrorNumber = uint32_t;
inline constexpr ErrorNumber kErrorSuccess = 0;
inline constexpr ErrorNumber kErrorFileNotFound = 2;
inline constexpr ErrorNumber kErrorAccessDenied = 5;
inline constexpr ErrorNumber kErrorInvalidHandle = 6;
inline constexpr ErrorNumber kErrorInvalidParameter = 87;
inline constexpr ErrorNumber kErrorBrokenPipe = 109;
inline constexpr ErrorNumber kErrorSemTimeout = 121;
inline constexpr ErrorNumber kErrorInvalidName = 123;
inline constexpr ErrorNumber kErrorBadPathname = 161;
inline constexpr ErrorNumber kErrorPipeBusy = 231;
inline constexpr ErrorNumber kErrorNoData = 232;
inline constexpr ErrorNumber kErrorWaitTimeout = 258;
inline constexpr ErrorNumber kErrorPipeConnected = 535;
inline constexpr ErrorNumber kErrorPipeListening = 536;
inline constexpr ErrorNumber kErrorOperationAborted = 995;
inline constexpr ErrorNumber kErrorIoIncomplete = 996;
inline constexpr ErrorNumber kErrorIoPending = 997;
inline constexpr ErrorNumber kErrorNotFound = 1168;

// Open modes, access rights and flags.
inline constexpr uint32_t kPipeAccessDuplex = 0x00000003;
inline constexpr uint32_t kFileFlagFirstPipeInstance = 0x00080000;
inline constexpr uint32_t kFileFlagOverlapped = 0x40000000;
inline constexpr uint32_t kPipeTypeByte = 0;
inline constexpr uint32_t kPipeUnlimitedInstances = 255;
inline constexpr uint32_t kGenericRead = 0x80000000;
inline constexpr uint32_t kGenericWrite = 0x40000000;
inline constexpr uint32_t kFileShareRead = 1;
inline constexpr uint32_t kFileShareWrite = 2;
inline constexpr uint32_t kOpenExisting = 3;
inline constexpr uint32_t kSecuritySqosPresent = 0x00100000;
inline constexpr uint32_t kSecurityIdentification = 0x00010000;
inline constexpr uint32_t kInfinite = 0xFFFFFFFF;

// Who may open a pipe: the stand-in for a security descriptor whose DACL grants
// access to the current user alone.
struct SecurityAttributes {
  bool current_user_only = true;
};

struct OverlappedState;

// The record of one overlapped operation: the event that the operation sets on
// completion, and the stand-in's own state, filled by the call that starts it.
struct Overlapped {
  Handle event = kNoHandle;
  std::shared_ptr<OverlappedState> internal;
};

// A new instance of the pipe `name`. With kFileFlagFirstPipeInstance the call
// fails with kErrorAccessDenied when the pipe exists already.
ErrorNumber CreateNamedPipe(std::string_view name, uint32_t open_mode, uint32_t pipe_mode,
                            uint32_t max_instances, uint32_t out_buffer_size,
                            uint32_t in_buffer_size, uint32_t default_timeout_ms,
                            const SecurityAttributes* security, Handle* pipe);
// Waits for a client on a pipe instance: kErrorIoPending while it waits,
// kErrorPipeConnected when one had connected already, kErrorNoData when it
// connected and left.
ErrorNumber ConnectNamedPipe(Handle pipe, Overlapped* overlapped);
ErrorNumber DisconnectNamedPipe(Handle pipe);
// Waits until an instance of the pipe is free: kErrorFileNotFound when there is
// no such pipe, kErrorSemTimeout when none came free in time (0: 50 ms).
ErrorNumber WaitNamedPipe(std::string_view name, uint32_t timeout_ms);
// Opens the client end: kErrorPipeBusy when no instance is free.
ErrorNumber CreateFile(std::string_view name, uint32_t desired_access, uint32_t share_mode,
                       const SecurityAttributes* security, uint32_t creation_disposition,
                       uint32_t flags, Handle template_file, Handle* file);
// Overlapped transfers: 0 with the count when done at once, kErrorIoPending
// while under way. A read after the peer closed fails with kErrorBrokenPipe, a
// write with kErrorNoData.
ErrorNumber ReadFile(Handle file, void* buffer, uint32_t length, uint32_t* read,
                     Overlapped* overlapped);
ErrorNumber WriteFile(Handle file, const void* data, uint32_t length, uint32_t* written,
                      Overlapped* overlapped);
ErrorNumber CreateEvent(const SecurityAttributes* security, bool manual_reset, bool initial_state,
                        Handle* event);
// The count and outcome of an overlapped operation; kErrorIoIncomplete when it
// is still under way and `wait` is false.
ErrorNumber GetOverlappedResult(Handle file, Overlapped* overlapped, uint32_t* transferred,
                                bool wait);
// Cancels the operation of `overlapped` on `file`, or all of them when it is
// null; kErrorNotFound when none is under way.
ErrorNumber CancelIoEx(Handle file, Overlapped* overlapped);
// 0 when the event is set, kErrorWaitTimeout when `timeout_ms` passed first.
ErrorNumber WaitForSingleObject(Handle object, uint32_t timeout_ms);
// Closes any handle; operations under way on it complete as cancelled.
ErrorNumber CloseHandle(Handle object);

// The system's text for an error number.
std::string ErrorText(ErrorNumber number);

}  // namespace winpipe
