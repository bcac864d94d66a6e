// The Windows Sockets headers as the transport's Windows variant includes them: the API of
// Windows Vista and later (WSAPoll), without windows.h's min and max macros or its rarely used
// parts. Includes nothing elsewhere.
#pragma once

#ifdef _WIN32
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0600
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#endif
