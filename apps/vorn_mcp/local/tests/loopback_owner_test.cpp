/*
 * Opens real listening sockets and checks the answer for each: true for this user's listener on
 * the loopback or the any address, false once it is closed, false for one held by another user.
 * The last case forks a child that changes its user id, so it runs only as root.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vorn_mcp/loopback_owner.hpp>

namespace {

// A listening socket on `address`:0; its port.
int listen_on(std::uint32_t address, std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 4);
  // The bind left sin_port at 0, so the kernel picked a free port; getsockname reads it back.
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

}  // namespace

TEST(LoopbackOwner, OnlyThisUsersListenerOnALoopbackAddressCounts) {
  for (std::uint32_t address : {INADDR_LOOPBACK, INADDR_ANY}) {
    std::uint16_t port = 0;
    int fd = listen_on(address, port);
    EXPECT_TRUE(vorn_mcp::transport::loopback_listener_owned_by_current_user(port)) << address;
    ::close(fd);
    EXPECT_FALSE(vorn_mcp::transport::loopback_listener_owned_by_current_user(port)) << "closed";
  }
  if (::geteuid() != 0) GTEST_SKIP() << "another user's listener needs a process that can change its user";
  // A listener of another user on the loopback port: a squatter, however it got there.
  int ready[2], done[2];
  // Two pipes order the processes: ready carries the child's port once it listens, and done keeps
  // the child and its socket alive until the check is over.
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    // The user changes before the socket is made, because the check reads the socket's owner.
    if (::setuid(65534) != 0) ::_exit(1);
    std::uint16_t port = 0;
    listen_on(INADDR_LOOPBACK, port);
    (void)::write(ready[1], &port, sizeof port);
    char c;
    (void)::read(done[0], &c, 1);
    ::_exit(0);
  }
  std::uint16_t port = 0;
  ASSERT_EQ(::read(ready[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  EXPECT_FALSE(vorn_mcp::transport::loopback_listener_owned_by_current_user(port));
  (void)::write(done[1], "x", 1);
  ::waitpid(pid, nullptr, 0);
}
