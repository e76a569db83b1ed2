#ifndef J1939ID_H
#define J1939ID_H

#include <QString>
#include <QtGlobal>

// The fields of a 29-bit J1939 identifier (J1939-21): priority (3 bits), extended data page, data page,
// PDU format (PF) and PDU specific (PS), source address. A PF below 240 is PDU1: PS is the destination
// address and not part of the PGN. From 240 on it is PDU2: PS is the group extension, part of the PGN,
// and the message goes to every node (global address 0xFF).
struct J1939Id {
    static constexpr quint8 GlobalAddress = 0xFF;
    static constexpr quint8 Pdu2Threshold = 240;

    quint8 priority = 0;
    quint32 pgn = 0; // 18 bits: EDP, DP, PF, PS (PS only for PDU2)
    quint8 pf = 0;
    quint8 ps = 0;
    quint8 source = 0;
    quint8 destination = GlobalAddress;

    bool isPdu1() const { return pf < Pdu2Threshold; }

    static J1939Id decode(quint32 canid)
    {
        J1939Id id;
        id.priority = quint8((canid >> 26) & 0x7);
        id.pf = quint8((canid >> 16) & 0xFF);
        id.ps = quint8((canid >> 8) & 0xFF);
        id.source = quint8(canid & 0xFF);
        const quint32 page = (canid >> 24) & 0x3; // EDP and DP
        if (id.isPdu1()) {
            id.destination = id.ps;
            id.pgn = (page << 16) | (quint32(id.pf) << 8);
        } else {
            id.destination = GlobalAddress;
            id.pgn = (page << 16) | (quint32(id.pf) << 8) | id.ps;
        }
        return id;
    }

    // The identifier of a PGN from a source address to a destination (ignored for PDU2 PGNs).
    static quint32 encode(quint8 priority, quint32 pgn, quint8 source, quint8 destination = GlobalAddress)
    {
        const quint8 pf = quint8((pgn >> 8) & 0xFF);
        quint32 id = (quint32(priority & 0x7) << 26) | ((pgn & 0x30000) << 8) | (quint32(pf) << 16) | source;
        id |= pf < Pdu2Threshold ? quint32(destination) << 8 : (pgn & 0xFF) << 8;
        return id;
    }

    // PGN as 4 upper-case hex digits (5 when a data page bit is set), as J1939 tools show it.
    static QString pgnText(quint32 pgn)
    {
        return QStringLiteral("%1").arg(pgn, pgn > 0xFFFF ? 5 : 4, 16, QLatin1Char('0')).toUpper();
    }
    static QString addressText(quint8 address)
    {
        return QStringLiteral("%1").arg(address, 2, 16, QLatin1Char('0')).toUpper();
    }
};

#endif // J1939ID_H
