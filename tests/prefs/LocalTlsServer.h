#pragma once

// A TLS listener on 127.0.0.1 for the update check: it takes each connection's first handshake
// message, holds the handshake for a while and then completes it with a self-signed certificate
// made when the server starts. The check's network library does not trust that certificate, so
// every check ends in its handshake, having built and used all of its TLS state on the way.

#include "PrefsTestSupport.h"

#include <juce_core/juce_core.h>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavitest
{
class LocalTlsServer
{
public:
    LocalTlsServer()
    {
        // The TLS library writes to the socket without MSG_NOSIGNAL: a client that has gone (a host
        // that quit mid-handshake) must not end the test's process with SIGPIPE.
        std::signal (SIGPIPE, SIG_IGN);
        context = makeContext();
        listener = bindLoopbackSocket (port);
        listen (listener, 16);
        acceptor = std::thread ([this] { acceptConnections(); });
    }

    ~LocalTlsServer()
    {
        running = false;
        acceptor.join();
        for (auto& t : connections)
            t.join();
        close (listener);
        SSL_CTX_free (context);
    }

    bool ready() const { return context != nullptr && port != 0; }

    juce::String url() const { return "https://127.0.0.1:" + juce::String (port) + "/version.txt"; }

    // How long the server sits on a client's first handshake message before it answers.
    void setHandshakeHoldMs (int ms) { holdMs = ms; }

    // Connections whose first handshake message has arrived, over the server's life.
    int hellosReceived() const { return hellos.load(); }

    bool waitForHellos (int count, int timeoutMs) const
    {
        return waitUntil ([&] { return hellos.load() >= count; }, timeoutMs);
    }

private:
    // An EC key and a certificate for 127.0.0.1 that it signs itself, valid for an hour.
    static SSL_CTX* makeContext()
    {
        std::unique_ptr<EVP_PKEY, decltype (&EVP_PKEY_free)> key (EVP_EC_gen ("P-256"), EVP_PKEY_free);
        std::unique_ptr<X509, decltype (&X509_free)> certificate (X509_new(), X509_free);
        if (key == nullptr || certificate == nullptr)
            return nullptr;

        X509_set_version (certificate.get(), 2);
        ASN1_INTEGER_set (X509_get_serialNumber (certificate.get()), 1);
        X509_gmtime_adj (X509_getm_notBefore (certificate.get()), -60);
        X509_gmtime_adj (X509_getm_notAfter (certificate.get()), 3600);
        X509_set_pubkey (certificate.get(), key.get());
        auto* name = X509_get_subject_name (certificate.get());
        X509_NAME_add_entry_by_txt (name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*> ("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name (certificate.get(), name);
        if (X509_sign (certificate.get(), key.get(), EVP_sha256()) == 0)
            return nullptr;

        SSL_CTX* made = SSL_CTX_new (TLS_server_method());
        if (made != nullptr
            && (SSL_CTX_use_certificate (made, certificate.get()) != 1 || SSL_CTX_use_PrivateKey (made, key.get()) != 1))
        {
            SSL_CTX_free (made);
            made = nullptr;
        }
        return made;
    }

    void acceptConnections()
    {
        while (running)
        {
            pollfd p { listener, POLLIN, 0 };
            if (poll (&p, 1, 20) <= 0)
                continue;
            const int client = accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
                connections.emplace_back ([this, client] { serve (client); });
        }
    }

    // Waits for the client's first handshake message, holds it, then completes the handshake
    // (which the client breaks off: it does not trust the certificate). Never longer than a few
    // seconds, and never past the server's life.
    void serve (int client)
    {
        if (waitUntilReadable (client, 5000))
        {
            ++hellos;
            const auto answerAt = std::chrono::steady_clock::now() + std::chrono::milliseconds (holdMs.load());
            while (running && std::chrono::steady_clock::now() < answerAt)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));

            timeval limit { 2, 0 };
            setsockopt (client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof (limit));
            setsockopt (client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof (limit));
            if (SSL* session = running ? SSL_new (context) : nullptr)
            {
                SSL_set_fd (session, client);
                SSL_accept (session);
                SSL_free (session);
            }
        }
        close (client);
    }

    bool waitUntilReadable (int fd, int timeoutMs) const
    {
        for (int waited = 0; running && waited < timeoutMs; waited += 20)
        {
            pollfd p { fd, POLLIN, 0 };
            if (poll (&p, 1, 20) > 0)
                return true;
        }
        return false;
    }

    SSL_CTX* context = nullptr;
    int listener = -1;
    int port = 0;
    std::atomic<bool> running { true };
    std::atomic<int> holdMs { 0 }, hellos { 0 };
    std::vector<std::thread> connections; // touched by the acceptor only, until it is joined
    std::thread acceptor;
};
} // namespace tavitest
