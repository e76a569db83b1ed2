/* A stand-in for a two-channel USB-CAN adapter's "ControlCAN" driver library, written from the public
 * description of that C interface: the two channels of each adapter are wired to each other, so a frame
 * sent on one is received on the other. Frames sent with self reception also come back to the sender.
 * LOOPBACK_* functions let a test look at what the program configured and play faults. */

#include <pthread.h>
#include <stdint.h>
#include <string.h>

#if defined(_WIN32)
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

typedef uint32_t DWORD;

/* Callers hand a pointer to this struct and VCI_InitCAN copies it whole into the channel, so its
   field order and widths must match the caller's layout exactly. */
typedef struct {
    DWORD AccCode;
    DWORD AccMask;
    DWORD Reserved;
    uint8_t Filter;
    uint8_t Timing0;
    uint8_t Timing1;
    uint8_t Mode;
} INIT_CONFIG;

/* One frame as queued and returned by VCI_Receive; enqueue copies every field from the sender and
   then overwrites TimeStamp, TimeFlag and SendType. */
typedef struct {
    uint32_t ID;
    uint32_t TimeStamp;
    uint8_t TimeFlag;
    uint8_t SendType;
    uint8_t RemoteFlag;
    uint8_t ExternFlag;
    uint8_t DataLen;
    uint8_t Data[8];
    uint8_t Reserved[3];
} CAN_OBJ;

/* Error record for a channel: Transmit and enqueue OR bits into ErrCode, and VCI_ReadErrInfo hands
   it out and zeroes it, so each error is reported once. */
typedef struct {
    uint32_t ErrCode;
    uint8_t Passive_ErrData[3];
    uint8_t ArLost_ErrData;
} ERR_INFO;

/* QUEUE is the capacity of each channel's receive ring; device indexes DEVICES and above are
   rejected by deviceAt. */
enum { DEVICES = 4, CHANNELS = 2, QUEUE = 8192 };
enum { ERR_DEVICENOTOPEN = 0x0400, ERR_BUFFEROVERFLOW = 0x0800, ERR_CMDFAILED = 0x4000 };
/* Returned in place of a frame count by VCI_Receive and VCI_GetReceiveNum once LOOPBACK_Unplug has
   marked the device. */
#define DEVICE_GONE 0xFFFFFFFFu

/* The receive queue is a ring: live frames are queue[head] up to queue[(head + count - 1) %
   QUEUE], and count never exceeds QUEUE. */
typedef struct {
    int initialised;
    int started;
    INIT_CONFIG config;
    CAN_OBJ queue[QUEUE];
    unsigned head;
    unsigned count;
    ERR_INFO error;
    uint32_t transmitted;
} Channel;

/* clock is shared by both channels, so timestamps keep rising across the whole adapter; gone is
   cleared only by the memset in VCI_OpenDevice. */
typedef struct {
    int open;
    int gone;
    uint32_t clock;
    Channel channel[CHANNELS];
} Device;

/* All state is process-wide and guarded by the one mutex, which every exported function holds for
   its whole body; enqueue relies on its callers holding it. */
static Device devices[DEVICES];
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static int openCalls;

/* Returns null for an index of DEVICES or more (6 gives null), and every caller tests for null
   before touching the device. */
static Device *deviceAt(DWORD index)
{
    return index < DEVICES ? &devices[index] : 0;
}

/* Adds a frame to the target channel's ring. A channel that is not started drops it without any
   error bit. Example: with head 8190 and count 5, the slot is (8190 + 5) % 8192 = 3. */
static void enqueue(Device *d, Channel *c, const CAN_OBJ *frame)
{
    if (!c->started)
        return;
    /* A full ring drops the frame and flags the overflow on the receiving channel, not on the
       sender. */
    if (c->count == QUEUE) {
        c->error.ErrCode |= ERR_BUFFEROVERFLOW;
        return;
    }
    CAN_OBJ *slot = &c->queue[(c->head + c->count) % QUEUE];
    *slot = *frame;
    /* Pre-increment, so the first frame after a fresh open is stamped 1. */
    slot->TimeStamp = ++d->clock;
    slot->TimeFlag = 1;
    /* Cleared so the receiver never sees the sender's self-reception request. */
    slot->SendType = 0;
    ++c->count;
}

EXPORT DWORD VCI_OpenDevice(DWORD type, DWORD index, DWORD reserved)
{
    (void)type;
    (void)reserved;
    pthread_mutex_lock(&lock);
    Device *d = deviceAt(index);
    DWORD result = 0;
    ++openCalls;
    /* Opening a device that is already open fails and leaves it untouched. A successful open
       zeroes the whole device: channels, rings, errors, the gone flag and the clock all restart. */
    if (d && !d->open) {
        memset(d, 0, sizeof(*d));
        d->open = 1;
        result = 1;
    }
    pthread_mutex_unlock(&lock);
    return result;
}

EXPORT DWORD VCI_CloseDevice(DWORD type, DWORD index)
{
    (void)type;
    pthread_mutex_lock(&lock);
    Device *d = deviceAt(index);
    /* Returns 1 only if the device was open; the channels keep their config, started flag and
       queued frames, and only the open flag drops. */
    DWORD result = d && d->open ? 1 : 0;
    if (d)
        d->open = 0;
    pthread_mutex_unlock(&lock);
    return result;
}

EXPORT DWORD VCI_InitCAN(DWORD type, DWORD index, DWORD can, INIT_CONFIG *config)
{
    (void)type;
    pthread_mutex_lock(&lock);
    Device *d = deviceAt(index);
    DWORD result = 0;
    /* Needs an open device, a valid channel and a non-null config. The channel is left stopped
       with an empty ring, but its error record is kept. */
    if (d && d->open && can < CHANNELS && config) {
        Channel *c = &d->channel[can];
        c->config = *config;
        c->initialised = 1;
        c->started = 0;
        c->head = c->count = 0;
        result = 1;
    }
    pthread_mutex_unlock(&lock);
    return result;
}

EXPORT DWORD VCI_StartCAN(DWORD type, DWORD index, DWORD can)
{
    (void)type;
    pthread_mutex_lock(&lock);
    Device *d = deviceAt(index);
    DWORD result = 0;
    /* A channel can start only after VCI_InitCAN. VCI_ResetCAN keeps initialised, so a reset
       channel can be started again without a new init. */
    if (d && d->open && can < CHANNELS && d->channel[can].initialised) {
        d->channel[can].started = 1;
        result = 1;
    }
    pthread_mutex_unlock(&lock);
    return result;
}

EXPORT DWORD VCI_ResetCAN(DWORD type, DWORD index, DWORD can)
{
    (void)type;
    pthread_mutex_lock(&lock);
    Device *d = deviceAt(index);
    DWORD result = 0;
    /* Stops the channel and discards every queued frame. */
    if (d && d->open && can < CHANNELS) {
        d->channel[can].started = 0;
        d->channel[can].head = d->channel[can].count = 0;
        result = 1;
    }
    pthread_mutex_unlock(&lock);
    return result;
}

EXPORT DWORD VCI_Transmit(DWORD type, DWORD index, DWORD can, CAN_OBJ *frames, DWORD count)
{
    (void)type;
    pthread_mutex_lock(&lock);
    Device *d = deviceAt(index);
    DWORD sent = 0;
    if (d && d->open && can < CHANNELS && frames) {
        Channel *c = &d->channel[can];
        /* A stopped or listen-only channel sends nothing and returns 0; the error bit it sets is
           then seen through VCI_ReadErrInfo. */
        if (!c->started) {
            c->error.ErrCode |= ERR_DEVICENOTOPEN;
        } else if (c->config.Mode == 1) {
            c->error.ErrCode |= ERR_CMDFAILED; /* listen only: the controller never transmits */
        } else {
            /* Each frame goes to the other channel (1 - can maps 0 to 1 and 1 to 0). SendType 2 or
               3 also queues it on the sender, so it arrives once on each channel. A started sender
               counts every frame as sent, even when the receiver dropped it. */
            for (; sent < count; ++sent) {
                enqueue(d, &d->channel[1 - can], &frames[sent]);
                if (frames[sent].SendType == 2 || frames[sent].SendType == 3)
                    enqueue(d, c, &frames[sent]);
                ++c->transmitted;
            }
        }
    }
    pthread_mutex_unlock(&lock);
    return sent;
}

#ifndef LOOPBACK_WITHOUT_RECEIVE
/* Defining LOOPBACK_WITHOUT_RECEIVE builds the library without this entry point. */
EXPORT DWORD VCI_Receive(DWORD type, DWORD index, DWORD can, CAN_OBJ *frames, DWORD capacity, int waitMs)
{
    (void)type;
    (void)waitMs;
    pthread_mutex_lock(&lock);
    Device *d = deviceAt(index);
    DWORD got = 0;
    /* Checked before open, so an unplugged device reports DEVICE_GONE even for a bad channel or a
       null buffer. */
    if (d && d->gone) {
        got = DEVICE_GONE;
    } else if (d && d->open && can < CHANNELS && frames) {
        Channel *c = &d->channel[can];
        /* Hands out frames oldest first, up to capacity; with 3000 queued and capacity 1000, three
           calls drain the ring. */
        while (got < capacity && c->count > 0) {
            frames[got++] = c->queue[c->head];
            c->head = (c->head + 1) % QUEUE;
            --c->count;
        }
    }
    pthread_mutex_unlock(&lock);
    return got;
}
#endif

EXPORT DWORD VCI_GetReceiveNum(DWORD type, DWORD index, DWORD can)
{
    (void)type;
    pthread_mutex_lock(&lock);
    Device *d = deviceAt(index);
    DWORD count = 0;
    if (d && d->gone)
        count = DEVICE_GONE;
    else if (d && d->open && can < CHANNELS)
        count = d->channel[can].count;
    pthread_mutex_unlock(&lock);
    return count;
}

EXPORT DWORD VCI_ReadErrInfo(DWORD type, DWORD index, DWORD can, ERR_INFO *info)
{
    (void)type;
    pthread_mutex_lock(&lock);
    Device *d = deviceAt(index);
    DWORD result = 0;
    /* Works whether or not the device is open; reading clears the record. */
    if (d && info && can < CHANNELS) {
        *info = d->channel[can].error;
        memset(&d->channel[can].error, 0, sizeof(ERR_INFO));
        result = 1;
    }
    pthread_mutex_unlock(&lock);
    return result;
}

/* Test controls. */

EXPORT int LOOPBACK_GetInitConfig(DWORD index, DWORD can, INIT_CONFIG *config)
{
    /* Returns the channel's started flag and copies its config even when it is stopped; config
       must not be null. */
    pthread_mutex_lock(&lock);
    Device *d = deviceAt(index);
    int started = 0;
    if (d && can < CHANNELS) {
        *config = d->channel[can].config;
        started = d->channel[can].started;
    }
    pthread_mutex_unlock(&lock);
    return started;
}

EXPORT void LOOPBACK_SetErrInfo(DWORD index, DWORD can, uint32_t code, uint8_t rxErrors, uint8_t txErrors,
                                uint8_t capture, uint8_t arLost)
{
    pthread_mutex_lock(&lock);
    Device *d = deviceAt(index);
    /* Replaces the whole record, unlike the OR in Transmit and enqueue. */
    if (d && can < CHANNELS) {
        ERR_INFO *e = &d->channel[can].error;
        e->ErrCode = code;
        e->Passive_ErrData[0] = rxErrors;
        e->Passive_ErrData[1] = txErrors;
        e->Passive_ErrData[2] = capture;
        e->ArLost_ErrData = arLost;
    }
    pthread_mutex_unlock(&lock);
}

/* A frame from the bus arrives on a channel, as if another node had sent it. */
EXPORT void LOOPBACK_Inject(DWORD index, DWORD can, const CAN_OBJ *frame)
{
    pthread_mutex_lock(&lock);
    Device *d = deviceAt(index);
    /* The frame lands only if the device is open and the channel started; otherwise enqueue drops
       it. */
    if (d && d->open && can < CHANNELS)
        enqueue(d, &d->channel[can], frame);
    pthread_mutex_unlock(&lock);
}

/* The adapter is unplugged: receive calls report it gone. */
EXPORT void LOOPBACK_Unplug(DWORD index)
{
    /* Leaves the open flag set; the mark lasts until VCI_OpenDevice zeroes the device after a
       close. */
    pthread_mutex_lock(&lock);
    Device *d = deviceAt(index);
    if (d)
        d->gone = 1;
    pthread_mutex_unlock(&lock);
}

EXPORT int LOOPBACK_IsOpen(DWORD index)
{
    pthread_mutex_lock(&lock);
    Device *d = deviceAt(index);
    /* Reports the open flag only, not the gone mark. */
    const int open = d && d->open;
    pthread_mutex_unlock(&lock);
    return open;
}
