/* The structure header in use: a frame flushed into a message variable and read back by signal. */
#include HEADER_STRUCT
#include <stdio.h>

int main(void)
{
    const uint8_t moto[8] = {0xA5, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE};
    int failures = 0;
    if (!CANMSG_SOP_IS_CARE_CANID_FLUSH(MotoMsg, 1024, moto, 8))
        failures++;
    if (CANMSG_SOP_IS_CARE_CANID(MotoMsg, 1025))
        failures++;
    /* Motorola: M1 is byte 0, M2 bytes 1..3 big endian, M4 bytes 6..7 big endian. */
    if (CANMSG_SOP_SMART_VALUE(MotoMsg, M1) != 0xA5)
        failures++;
    if (CANMSG_SOP_SMART_VALUE(MotoMsg, M2) != 0x123456)
        failures++;
    if (CANMSG_SOP_SMART_VALUE(MotoMsg, M4) != 0xBCDE)
        failures++;
    {
        VECTOR__MotoMsg_T *vector = CANMSG_SOP_VECT_PTR(MotoMsg);
        if ((const void *)vector != (const void *)MotoMsg.data)
            failures++;
    }
    printf("%d\n", failures);
    return failures ? 1 : 0;
}
