#pragma once

// A name resolver that never answers, for one host name only. The executable that links
// UnansweredResolver.cpp replaces the C library's getaddrinfo: a lookup of kUnansweredHost waits
// until the test releases it (or a minute passes) and then fails, or finds the loopback address
// when the release says so; every other name is resolved as usual. The update check's network
// library resolves through getaddrinfo, also inside modules that the test loads, so a check aimed
// at this host hangs in name resolution like one behind a dead DNS server.

namespace tavitest
{
inline constexpr const char* kUnansweredHost = "unanswered.tavi-test.invalid";

// The version file's address on the unanswered host.
inline constexpr const char* kUnansweredUrl = "http://unanswered.tavi-test.invalid/version.txt";

// Lookups of the unanswered host that have started so far.
int unansweredLookupsStarted();

// Lookups of the unanswered host that are waiting now: each holds a resolver thread.
int unansweredLookupsWaiting();

// Waits until at least count lookups have started; false when timeoutMs passes first.
bool waitForUnansweredLookups (int count, int timeoutMs);

// Lets every waiting and every later lookup fail at once, or find 127.0.0.1 with
// withTheLoopbackAddress.
void releaseUnansweredLookups (bool withTheLoopbackAddress = false);

// Makes later lookups wait again (after a release).
void holdUnansweredLookups();
} // namespace tavitest
