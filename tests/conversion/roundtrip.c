/* Packs pseudo-random raw values with the generated MSGV2 helpers, prints them for the canmatrix check and
   unpacks them again. Compiled by the code generation test together with the structure header. */
#include HEADER_MSGV2
#include <stdio.h>

int main(void)
{
    /* Fixed seed, so each run packs the same sequence of values and a failure can be repeated. */
    uint32_t seed = 12345u;
    uint32_t m, s, round;
    int failures = 0;
    /* Round 1 packs all ones, round 2 packs zeros and the other 18 rounds pack pseudo-random
       values. With the three messages of the round-trip DBC, this gives the 60 "MSG " lines the
       caller counts. */
    for (round = 0; round < 20; round++) {
        for (m = 0; m < sizeof(sg_can_messages) / sizeof(sg_can_messages[0]); m++) {
            CAN_MESSAGE_T *msg = &sg_can_messages[m];
            uint8_t data[8];
            if (msg->num_signals > 64)
                continue; /* more signals than bits: they overlap (multiplexed), no round trip */
            /* Holds one value per signal; the skip above keeps the count at 64 or fewer. */
            uint32_t expected[64];
            for (s = 0; s < msg->num_signals; s++) {
                /* A shift by 32 is undefined in C, so 32 bits or more take a full mask. For
                   example, length 12 gives (1 << 12) - 1 = 0xFFF. */
                uint32_t mask = msg->signals[s].length_bit >= 32 ? 0xFFFFFFFFu
                                                                  : ((1u << msg->signals[s].length_bit) - 1u);
                /* A linear congruential step; the seed runs on across signals, messages and
                   rounds. */
                seed = seed * 1103515245u + 12345u;
                /* Mixes in the round so that rounds differ, then masks the value to fit the
                   signal's bits. */
                expected[s] = (seed ^ (seed >> 7) ^ (round * 0x9E3779B9u)) & mask;
                if (round == 1)
                    expected[s] = mask; /* all ones */
                if (round == 2)
                    expected[s] = 0;
                msg->signals[s].value = expected[s];
                /* The SIG and MSG lines are what the canmatrix peer reads on stdin and checks. */
                printf("SIG %s %s %u\n", msg->msgname, msg->signals[s].signame, (unsigned)expected[s]);
            }
            if (!CANMSG_SOPV2_SignalsToData(msg->canid, data, 8))
                failures++;
            printf("MSG %s %02X%02X%02X%02X%02X%02X%02X%02X\n", msg->msgname, data[0], data[1], data[2], data[3],
                   data[4], data[5], data[6], data[7]);
            /* Overwrites every value so that any match afterwards can only come from unpacking. */
            for (s = 0; s < msg->num_signals; s++)
                msg->signals[s].value = 0xDEADBEEFu;
            if (!CANMSG_SOPV2_DataToSignals(msg->canid, data, 8))
                failures++;
            for (s = 0; s < msg->num_signals; s++) {
                if (msg->signals[s].value != expected[s]) {
                    fprintf(stderr, "round trip %s.%s: %u != %u\n", msg->msgname, msg->signals[s].signame,
                            (unsigned)msg->signals[s].value, (unsigned)expected[s]);
                    failures++;
                }
            }
        }
    }
#ifndef NO_SINGLE_MESSAGE
    /* The named macros work as well. */
    CANMSG_SOPV2_SignalSetValue(Single, Z1, 0xABC);
    {
        uint8_t data[8] = {0};
        /* Single is a 2-byte message, so a length of 2 is passed, and 0xABC fits its 12-bit Z1. */
        CANMSG_SOPV2_SignalsToData(1536, data, 2);
        CANMSG_SOPV2_SignalSetValue(Single, Z1, 0);
        CANMSG_SOPV2_DataToSignals(1536, data, 2);
        if (CANMSG_SOPV2_SignalValue(Single, Z1) != 0xABC)
            failures++;
        /* An unknown signal name must read as -1. */
        if (CANMSG_SOPV2_SignalValue(Single, NoSuchSignal) != -1)
            failures++;
    }
#endif
    return failures ? 1 : 0;
}
