// Online play: two PCs run one game in lockstep over TCP. The host plays player 1 and waits
// for one partner; the guest proves it runs the same cartridge image, starts from the host's
// machine snapshot, and from then on both run the same frames with both players' buttons,
// each sending its own buttons `delay` frames ahead and comparing work-RAM hashes every 120
// frames. Main thread only. Problems print single lines starting with "online: "; `status`
// is the one-line state the shell shows. Play never stops because of the network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "src/platform/platform_net.h"

struct Snes;

enum NetState { NET_OFF = 0, NET_HOST_WAITING = 1, NET_PLAYING = 2, NET_LOST = 3 };

// Every message: a 5-byte header (type, then the payload length as uint32 little-endian)
// and the payload.
enum NetMsgType : uint8_t {
  MSG_HELLO = 1,  // guest to host: "VXRSNET1" and net_rom_crc (12 bytes)
  MSG_STATE = 2,  // host to guest: the input delay (1 byte), then the machine snapshot
  MSG_INPUT = 3,  // both: frame number (uint32), button mask (uint16)
  MSG_HASH = 4,   // both: frame number (uint32), work-RAM hash (uint32)
  MSG_BYE = 5,    // both: empty; from a host, before anything else: it is busy
  MSG_ALIVE = 6,  // both, in lockstep: empty; tells the partner this PC is still there
};

constexpr int NET_DEFAULT_PORT = 7845;
constexpr uint32_t NET_MAX_PAYLOAD = 67108864;  // 64 MiB, for messages read during the handshake
constexpr int NET_RX_SIZE = 65536;
constexpr uint32_t NET_NO_FRAME = 0xFFFFFFFFu;  // an empty hash-ring slot
// Connections a waiting host takes through the handshake at once; more are refused at once.
constexpr int NET_MAX_PENDING = 4;
constexpr int NET_HELLO_BYTES = 17;  // header and payload
// In lockstep: a PC that has sent nothing for NET_ALIVE_MS sends MSG_ALIVE; a partner from
// which no whole message has come for more than NET_SILENCE_MS has gone.
constexpr unsigned long NET_ALIVE_MS = 1000;
constexpr unsigned long NET_SILENCE_MS = 5000;
constexpr int NET_MAX_DELAY = 30;  // input delays run from 1 to this

// Why net_join failed, once it tried the address (what net_join_refusal refuses, the callers
// tell before): no answer from the host, or no game from it that could be loaded (it may run
// another image); the host busy with other connections; no computer of that name; a computer
// with IPv6 addresses only; a name that is there without IPv4 addresses, none told for IPv6
// either; a name server that could not be asked, did not answer, or failed or refused to look
// the name up; another failure of the name's look-up (its words in Net.failure_text); no route
// to the address; a connection this PC's own system would not make (a route or firewall that
// forbids it, no socket to be had; its words in Net.failure_text too); a quit signal, which
// ended the attempt.
enum NetJoinFailure {
  JOIN_NO_GAME = 0,
  JOIN_HOST_BUSY,
  JOIN_UNKNOWN_NAME,
  JOIN_NO_IPV4,
  JOIN_NO_IPV4_ADDRESS,
  JOIN_NO_NAME_SERVER,
  JOIN_LOOKUP_FAILED,
  JOIN_UNREACHABLE,
  JOIN_CONNECT_FAILED,
  JOIN_QUIT,
};

// A connection a waiting host has accepted and whose hello it is reading.
struct NetPending {
  PlatSocket sock = PLAT_NO_SOCKET;
  unsigned long deadline;  // the whole hello must have come by then
  uint8_t got[NET_HELLO_BYTES];
  int have;
};

// The session record. It belongs to the caller and starts empty (off, holding no socket);
// net_host_listen and net_join clear it completely and fill it.
struct Net {
  NetState state = NET_OFF;
  bool is_host;
  int delay;           // input delay in frames
  uint32_t frame;      // lockstep number of the next frame to run
  uint32_t sent_upto;  // first frame whose input this PC has not sent yet
  uint16_t local[256];  // this PC's and the partner's masks, by frame number modulo 256
  uint16_t remote[256];
  bool have_remote[256];  // the partner's mask for the slot arrived and is not used yet
  uint32_t desyncs;
  uint32_t hash_frame;  // the last frame whose hashes were compared
  char status[128];
  char wait_status[96];  // the host's waiting text, for when a partner leaves
  int port;
  PlatSocket listen_sock = PLAT_NO_SOCKET;
  PlatSocket sock = PLAT_NO_SOCKET;
  NetPending pending[NET_MAX_PENDING];
  // Lockstep's outgoing bytes the system has not taken yet (the host's state first), from
  // out_at; out_since is the tick they began to wait.
  std::vector<uint8_t> out;
  size_t out_at;
  unsigned long out_since;
  // Bytes at the start of out that hold the host's state, until the system has taken them:
  // the guest cannot speak before it has the whole state.
  size_t state_end;
  unsigned long heard_at;  // the tick the partner last showed life (a whole message)
  unsigned long sent_at;   // the tick this PC last queued a message
  NetJoinFailure join_failure;  // why net_join failed
  char failure_text[96];        // the system's words of that failure, where it has some
  int listen_error;             // the system's error code of a failed net_host_listen
  // Rejection lines: at most a few a second, the rest counted and told in one line.
  unsigned long reject_tick;
  int reject_lines;
  uint32_t reject_quiet;
  // A waiting host's polls, and the calls in them that may have waited (counted while
  // plat_count_waits is on): the play loop runs on while the host waits, so there are none.
  uint32_t host_polls;
  uint32_t host_poll_waits;
  uint8_t rx[NET_RX_SIZE];  // received bytes not consumed yet
  int rx_len;
  // Hash rings by (frame / 120) modulo 64; a frame of NET_NO_FRAME marks an empty slot.
  uint32_t my_hash[64];
  uint32_t their_hash[64];
  uint32_t my_hash_frame[64];
  uint32_t their_hash_frame[64];
};

// Set at start-up before any online play: listen on 127.0.0.1 only; the CRC-32 of the
// supported cartridge image, sent in the hello and compared by the host.
extern bool net_loopback_only;
extern uint32_t net_rom_crc;

bool net_startup();
// The address a partner can reach a game hosted here at, for its line and the Host dialog:
// 127.0.0.1 when listening on loopback only, else what `best` picks (lan_best_address, or the
// dialog's stand-in), with its Radmin flag (0 for loopback) when is_radmin is given. Returns
// what `best` returns (0: no network is up, the address is this PC's own 127.0.0.1), 1 on
// loopback only.
int net_host_address(char* out, int n, int* is_radmin, int (*best)(char*, int, int*));
// Opens the listening socket and waits for a partner (NET_HOST_WAITING). False with the
// system's error code in listen_error when it cannot listen.
bool net_host_listen(Net* n, int port, int delay);
// Why hosting on `port` failed with `error` (net_host_listen's listen_error), for the player.
std::string net_listen_failure(int port, int error);
// On every pass of a waiting host, without blocking: announces the game, accepts what
// connects (up to NET_MAX_PENDING in the handshake, the rest refused at once), reads their
// hellos as they come, drops those that are wrong or not complete 5 s after they connected,
// and for the first good one starts lockstep with the machine as it is now (its state goes
// out while play runs on), telling every other connection that it is busy. True when playing.
bool net_host_poll(Net* n, Snes* snes);
// Connects to "host" or "host:port", checks in, loads the host's machine into `snes` and
// starts lockstep. False leaves `snes` as it was, with the reason in join_failure.
bool net_join(Net* n, const char* address, Snes* snes, int timeout_ms);

// The port an address given to net_join names (the default without a colon), or 0 when its
// port text is not a number from 1 to 65535.
int net_address_port(const char* address);
// What refuses a port outside 1 to 65535, wherever one is given.
extern const char net_port_refusal[];
// A port as typed (after an address's colon, `--host`'s, the network test's), the blanks
// around it dropped as net_join_refusal drops them: decimal digits only, from 1 to 65535.
// Null with the port in *port when it is taken; else the line that says why not.
const char* net_port_text_refusal(const char* text, int* port);
// The longest host name joined.
constexpr size_t NET_MAX_HOST = 63;
// The longest address the Join dialog's field takes and its choice holds: a host name of
// NET_MAX_HOST bytes, a colon and five digits.
constexpr size_t NET_MAX_ADDRESS = NET_MAX_HOST + 6;
// An address to join as typed, "host" or "host:port", checked before any attempt to join it
// (`--join`, the Join dialog and net_join alike). The blanks around it are dropped, Unicode
// spaces and invisible characters (a no-break or zero-width space, a byte-order mark) among
// them; the host must be an IPv4 address or a host name (the sockets are IPv4) of at most
// NET_MAX_HOST bytes with no blank, quote, semicolon (the relaunch's words and settings.ini end
// there), control or invisible character or byte that is not UTF-8 (char_kind), and the port,
// after the colon or `port` without one, from 1 to 65535. Null with the trimmed address in
// *address when it is taken; else the line that says why not.
const char* net_join_refusal(const char* typed, unsigned port, std::string* address);
// A port number from 1 to 65535 written in decimal digits only, or 0 when the string is not one.
int net_port_of(const char* text);

// Writes one framed message completely (retrying every 1 ms while a non-blocking socket's
// buffer is full); false on any failure, a passed send time-out included. Lockstep itself
// never waits on a send: it queues its messages in Net.out.
bool send_msg(PlatSocket s, uint8_t type, const void* payload, uint32_t length);
// Reads one framed message from a blocking socket; on success the caller owns the payload
// (at least one byte, released with free). Fails, handing out nothing, on a closed
// connection, an error, a passed time-out or a length above NET_MAX_PAYLOAD.
bool recv_msg(PlatSocket s, uint8_t* type, uint8_t** payload, uint32_t* length);
// Nagle off, blocking or not, and the receive and send time-outs in milliseconds.
void set_mode(PlatSocket s, bool nonblock, int timeout_ms);

void begin_lockstep(Net* n);
// True: run the next frame now with *p1 on port 1 and *p2 on port 2. False: not now (the
// partner's buttons have not arrived, or there is no lockstep). Ends lockstep as a lost
// connection when the partner has been silent for more than NET_SILENCE_MS, and keeps the
// partner's own deadline from passing while this PC waits. A host tells every further guest
// at once that it is busy (net_keep_alive too).
bool net_next_frame(Net* n, uint16_t local_buttons, uint16_t* p1, uint16_t* p2);
// While this PC runs no frames (a modal dialog holds its loop): takes in what the partner
// sends and says every NET_ALIVE_MS that this PC is there, so neither side takes the other
// for gone. The silence limit is checked by the next net_next_frame.
void net_keep_alive(Net* n);
// After every frame run: hashes, sends and compares the work RAM.
void net_after_frame(Net* n, Snes* snes);
// Ends online play (a playing PC says goodbye); safe in every state.
void net_close(Net* n);
// The partner is gone: the host waits for another, a guest plays on alone.
void lose(Net* n, const char* why);

// 32-bit FNV-1a over the work RAM.
uint32_t ram_hash(const Snes* snes);
