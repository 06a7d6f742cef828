#pragma once
// What quillet-msg-peer understands besides recording.
//
//   quillet-msg-peer --class LauncherClass [--title T] [--result N] [--log FILE] [--gate FILE]
//                    [--exit-on-close] [--timer MS]
//
// It owns one hidden top-level window and writes one line per event to FILE
// (or stdout), flushed at once:
//
//   ready <hwnd>                     the window exists
//   <how> 0x<msg> <wParam> <lParam>  a message; how: sent (by another thread or
//                                    process), posted (from its queue) or own
//   stall-begin <ms> / stall-end     around a plain wait
//   postback <error> / sendback <result> <error>
//   timer <class> <tick>             a tick of its --timer (tickCount64 then)
//
// Every message it does not handle below is answered with N (default 0);
// WM_CLOSE destroys the window and ends the program with --exit-on-close. The
// peer ends with the process that started it.

#include "win/msg/messages.h"

namespace win::peer {

// Blocks in a plain wait (nothing is delivered meanwhile) for wParam
// milliseconds, or until the --gate file exists.
constexpr UINT kStall = WM_APP + 1;
// Posts message wParam (0, 0) to the window lParam.
constexpr UINT kPostBack = WM_APP + 2;
// Sends message wParam (0, 0) to the window lParam and answers its result.
constexpr UINT kSendBack = WM_APP + 3;

}  // namespace win::peer
