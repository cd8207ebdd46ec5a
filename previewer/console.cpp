#include "console.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace {

int pendingKey = -1;
bool inputEnded = false;

// Moves one byte from standard input into pendingKey when one is there.
void fetchKeyIfReady()
{
    if (pendingKey >= 0 || inputEnded)
        return;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (::poll(&input, 1, 0) <= 0 || !(input.revents & (POLLIN | POLLHUP)))
        return;
    unsigned char byte = 0;
    ssize_t n;
    do {
        n = ::read(STDIN_FILENO, &byte, 1);
    } while (n < 0 && errno == EINTR);
    if (n == 1)
        pendingKey = byte;
    else if (n == 0 || errno != EAGAIN)
        inputEnded = true;
}

} // namespace

bool keyPending()
{
    fetchKeyIfReady();
    return pendingKey >= 0;
}

int readKey()
{
    fetchKeyIfReady();
    const int key = pendingKey;
    pendingKey = -1;
    return key;
}

bool quitKeyPressed()
{
    return keyPending() && readKey() == 'q';
}
