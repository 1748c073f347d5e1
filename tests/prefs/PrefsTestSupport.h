#pragma once

// Shared by the preferences and update-check tests: a throw-away home folder, raw access to the
// preferences file, and a loopback HTTP server that the update check can be pointed at.

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <algorithm>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace juce
{
// The shared JUCE build forbids modal loops, which compiles runDispatchLoopUntil out; the tests
// drive the Linux message queue one message at a time instead.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace tavitest
{
// Runs the message loop until the condition holds or the time is up; returns the condition.
template <typename Condition>
bool pumpMessagesUntil (Condition condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

inline void pumpMessagesFor (int ms) { pumpMessagesUntil ([] { return false; }, ms); }

// Waits, without running the message loop, until the condition holds or the time is up; returns
// the condition.
template <typename Condition>
bool waitUntil (Condition condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

// Points HOME at a fresh folder for the test's life; JUCE resolves "~" from HOME on every use.
class TempHome
{
public:
    TempHome()
    {
        char pattern[] = "/tmp/tavi-prefs-test-XXXXXX";
        if (char* made = mkdtemp (pattern))
            path = made;
        previousHome = std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "";
        setenv ("HOME", path.c_str(), 1);
    }

    ~TempHome()
    {
        setenv ("HOME", previousHome.c_str(), 1);
        if (! path.empty())
            juce::File (path).deleteRecursively();
    }

    juce::File folder() const { return juce::File (path); }
    juce::File settingsFile() const { return folder().getChildFile ("Tavi").getChildFile ("Tavi.settings"); }

private:
    std::string path, previousHome;
};

// Writes a preferences file by hand, in the format the product reads.
inline void writeSettings (const juce::File& file, const std::map<std::string, std::string>& values)
{
    juce::XmlElement root ("PROPERTIES");
    for (const auto& [key, value] : values)
    {
        auto* e = root.createNewChildElement ("VALUE");
        e->setAttribute ("name", juce::String (key));
        e->setAttribute ("val", juce::String (value));
    }
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (root.writeTo (file, {}));
}

// Every key and its text as the file holds them; empty when there is no readable file.
inline std::map<std::string, std::string> readSettings (const juce::File& file)
{
    std::map<std::string, std::string> values;
    if (auto root = juce::parseXML (file))
        for (auto* e : root->getChildWithTagNameIterator ("VALUE"))
            values[e->getStringAttribute ("name").toStdString()] = e->getStringAttribute ("val").toStdString();
    return values;
}

// Identity of the file on disk: a rewrite (temporary file renamed over it) changes the inode.
struct FileStamp
{
    ino_t inode = 0;
    long long mtimeNs = 0;
    bool operator== (const FileStamp&) const = default;
};

inline FileStamp stampOf (const juce::File& file)
{
    struct stat st {};
    if (stat (file.getFullPathName().toRawUTF8(), &st) != 0)
        return {};
    return { st.st_ino, static_cast<long long> (st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec };
}

// How the server sends a body that it makes up as it goes: the bytes it sends (a run of 'x'),
// at what rate, and whether the header announces the length. Every stream ends by itself after
// kMaxStreamBytes or kMaxStreamSeconds, or when the client closes the connection.
struct StreamedBody
{
    long long totalBytes = 0;        // 0: no end of its own
    long long bytesPerSecond = 0;    // 0: as fast as the connection takes them
    bool announcedLength = false;
    std::string prefix;              // sent first, as part of the body
};

// A TCP socket bound to 127.0.0.1 on a port that the system picks, which port receives.
inline int bindLoopbackSocket (int& port)
{
    const int fd = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof (on));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address));
    socklen_t length = sizeof (address);
    getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length);
    port = ntohs (address.sin_port);
    return fd;
}

// A minimal HTTP/1.1 server on 127.0.0.1. It either answers every request with 200 and the
// current body (fixed, or streamed), or with a redirect, or, when silent, accepts connections
// and never sends a byte.
class LocalHttpServer
{
public:
    LocalHttpServer()
    {
        listener = bindLoopbackSocket (port);
        listen (listener, 16);
        worker = std::thread ([this] { run(); });
    }

    ~LocalHttpServer()
    {
        running = false;
        worker.join();
        close (listener);
        for (int fd : held)
            close (fd);
    }

    juce::String url() const { return "http://127.0.0.1:" + juce::String (port) + "/version.txt"; }

    void setBody (const std::string& text)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        body = text;
    }

    void setSilent (bool shouldBeSilent) { silent = shouldBeSilent; }

    void setStreamedBody (const StreamedBody& stream)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        streamed = stream;
    }

    // Answers every request with "302 Found" to this address.
    void setRedirect (const std::string& location)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        redirect = location;
    }

    static constexpr long long kMaxStreamBytes = 1LL << 30;
    static constexpr int kMaxStreamSeconds = 30;

    // Body bytes sent so far, over all requests.
    long long bytesSent() const { return sent.load(); }

    // Connections accepted so far: each check makes exactly one.
    int requestCount() const { return requests.load(); }

    bool waitForRequests (int count, int timeoutMs) const
    {
        return waitUntil ([&] { return requests.load() >= count; }, timeoutMs);
    }

    // An address on which nothing listens: the port is taken and released at once.
    static juce::String refusingUrl()
    {
        int port = 0;
        close (bindLoopbackSocket (port));
        return "http://127.0.0.1:" + juce::String (port) + "/version.txt";
    }

private:
    void run()
    {
        while (running)
        {
            pollfd p { listener, POLLIN, 0 };
            if (poll (&p, 1, 20) <= 0)
                continue;
            const int client = accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            ++requests;
            if (silent)
            {
                held.push_back (client);
                continue;
            }
            answer (client);
            close (client);
        }
    }

    void answer (int client)
    {
        std::string request;
        char buffer[1024];
        while (request.find ("\r\n\r\n") == std::string::npos)
        {
            pollfd p { client, POLLIN, 0 };
            if (poll (&p, 1, 2000) <= 0)
                return;
            const auto n = read (client, buffer, sizeof (buffer));
            if (n <= 0)
                return;
            request.append (buffer, static_cast<size_t> (n));
        }

        std::string text, location;
        std::optional<StreamedBody> stream;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            text = body;
            location = redirect;
            stream = streamed;
        }

        if (! location.empty())
        {
            sendAll (client, "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        if (stream.has_value())
        {
            sendStream (client, *stream);
            return;
        }
        const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: "
                                   + std::to_string (text.size()) + "\r\nConnection: close\r\n\r\n" + text;
        sendAll (client, response);
    }

    static bool sendAll (int client, const std::string& data)
    {
        for (size_t done = 0; done < data.size();)
        {
            const auto n = send (client, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<size_t> (n);
        }
        return true;
    }

    // Sends the header, then the body in pieces, paced when asked; stops when the client goes,
    // the body is complete, a cap is reached or the server is destroyed.
    void sendStream (int client, const StreamedBody& stream)
    {
        std::string header = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n";
        if (stream.announcedLength)
            header += "Content-Length: " + std::to_string (stream.totalBytes) + "\r\n";
        if (! sendAll (client, header + "\r\n") || ! sendAll (client, stream.prefix))
            return;

        const long long total = stream.totalBytes > 0 ? std::min (stream.totalBytes, kMaxStreamBytes) : kMaxStreamBytes;
        const long long piece = stream.bytesPerSecond > 0 ? std::max (1LL, stream.bytesPerSecond / 20) : 64 * 1024;
        const std::string chunk (static_cast<size_t> (piece), 'x');
        const auto started = std::chrono::steady_clock::now();
        long long done = static_cast<long long> (stream.prefix.size());
        while (running && done < total && std::chrono::steady_clock::now() - started < std::chrono::seconds (kMaxStreamSeconds))
        {
            const auto n = std::min (piece, total - done);
            if (! sendAll (client, chunk.substr (0, static_cast<size_t> (n))))
                return;
            done += n;
            sent += n;
            if (stream.bytesPerSecond > 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }
    }

    int listener = -1;
    int port = 0;
    std::atomic<bool> running { true }, silent { false };
    std::atomic<int> requests { 0 };
    std::mutex mutex;
    std::string body, redirect;
    std::optional<StreamedBody> streamed;
    std::atomic<long long> sent { 0 };
    std::vector<int> held;
    std::thread worker;
};
} // namespace tavitest
