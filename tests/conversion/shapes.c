/* Headers generated from the shapes real DBC files have: a signal name shared by two messages, limits of
   2^64 - 1 and -2^63, infinite and NaN limits, a message of 300 signals, names that are C keywords.
   Compiled by the code generation test with both headers in one translation unit. */
#include HEADER_STRUCT
#include HEADER_MSGV2
#include <stdio.h>

static CAN_MESSAGE_T *message(const char *name)
{
    uint32_t i;
    for (i = 0; i < sizeof(sg_can_messages) / sizeof(sg_can_messages[0]); i++) {
        if (strcmp(sg_can_messages[i].msgname, name) == 0)
            return &sg_can_messages[i];
    }
    return 0;
}

static int check(int ok, const char *what)
{
    if (!ok)
        fprintf(stderr, "failed: %s\n", what);
    return ok ? 0 : 1;
}

int main(void)
{
    const uint8_t a[8] = {0x34, 0x12, 0x55, 0, 0, 0, 0, 0};
    const uint8_t b[8] = {0x12, 0x34, 0, 0x77, 0, 0, 0, 0};
    int failures = 0;
    CAN_MESSAGE_T *many = message("Many");
    CAN_MESSAGE_T *huge = message("Huge");
    CAN_MESSAGE_T *limits = message("Limits");
    CAN_MESSAGE_T *keywords = message("Keywords");

    /* The shared name is qualified by its message, a name used once keeps its short form. */
    failures += check(MAP_SB_EngineA_Speed == 0 && MAP_TB_EngineA_Speed == 16, "EngineA_Speed");
    failures += check(MAP_SB_EngineB_Speed == 8 && MAP_TB_EngineB_Speed == 16, "EngineB_Speed");
    failures += check(MAP_SB_Temp == 16 && MAP_SB_OnlyHere == 24, "unique names");
    failures += check(CANMSG_SOP_IS_CARE_CANID_FLUSH(EngineA, 256, a, 8), "flush A");
    failures += check(CANMSG_SOP_IS_CARE_CANID_FLUSH(EngineB, 257, b, 8), "flush B");
    failures += check(CANMSG_SOP_SMART_VALUE(EngineA, EngineA_Speed) == 0x1234, "EngineA speed");
    failures += check(CANMSG_SOP_SMART_VALUE(EngineB, EngineB_Speed) == 0x1234, "EngineB speed");
    failures += check(CANMSG_SOP_SMART_VALUE(EngineB, OnlyHere) == 0x77, "OnlyHere");
    failures += check(MAP_SB_Many298 == 8 && MAP_SB_Mux == 0, "300 signals in the structure form");

    /* More than 255 signals are counted, not cut to 8 bits. */
    failures += check(many && many->num_signals == 300, "num_signals 300");
    failures += check(huge && huge->signals[0].maximum == 18446744073709551615.0f, "maximum 2^64 - 1");
    failures += check(huge && huge->signals[1].minimum == -9223372036854775808.0f, "minimum -2^63");
    failures += check(limits && isinf(limits->signals[0].maximum) && limits->signals[0].maximum > 0, "inf");
    failures += check(limits && isinf(limits->signals[1].minimum) && limits->signals[1].minimum < 0, "-inf");
    failures += check(limits && isnan(limits->signals[1].maximum), "nan");
    /* Keyword names are left out; the other signals of the message stay. */
    failures += check(keywords && keywords->num_signals == 1 && strcmp(keywords->signals[0].signame, "fine") == 0,
                      "keywords left out");
    failures += check(message("default") == 0, "message named default left out");
    printf("%d\n", failures);
    return failures ? 1 : 0;
}
