/*
 * Packs command arguments into the 8 bytes of a DVD virtual machine instruction. CmdNop fills the
 * array with zeros; the other commands go through put, which replaces the whole array, and the
 * stream commands then overwrite bytes 3 to 5 through streams. Byte 0 holds the instruction group,
 * and byte 1 joins the comparison in its upper half with the jump or link kind in its lower half.
 * The compared registers have no fixed place: they go to whichever bytes the other operands leave
 * free.
 */
#include "dvdvideo/nav_command.h"

namespace qv {

namespace {

using u8 = std::uint8_t;

// Takes int so that callers can combine bits without casts; the low 8 bits of each argument are
// kept.
void put(TNavCommand& c, int b0, int b1, int b2, int b3, int b4, int b5, int b6, int b7)
{
  c = {u8(b0), u8(b1), u8(b2), u8(b3), u8(b4), u8(b5), u8(b6), u8(b7)};
}

// Moves the comparison to bits 4 to 6: CMP_GE (4) gives 0x40. The mask keeps it off bit 7, which
// the IfValue commands and CmdGotoIf set themselves.
int cond(u8 op)
{
  return (op & 7) << 4;
}
int hi(std::uint16_t v)
{
  return v >> 8;
}
int lo(std::uint16_t v)
{
  return v & 0xFF;
}
// The button number fills the upper six bits of its byte, so 5 becomes 0x14. From 64 on the high
// bits are lost: 64 gives 0.
int btn(u8 button)
{
  return (button << 2) & 0xFF;
}

// Audio, sub-picture and angle operands of SetSTN: bit 7 marks the stream as given.
void streams(TNavCommand& c, bool setAudio, bool setSubp, bool setAngle, u8 audio, u8 subp, u8 angle)
{
  // A stream not given leaves a zero byte, so its number is ignored; audio stream 2, when given,
  // becomes 0x82.
  c[3] = setAudio ? u8(0x80 | (audio & 0x0F)) : 0;
  c[4] = setSubp ? u8(0x80 | (subp & 0x7F)) : 0;
  c[5] = setAngle ? u8(0x80 | (angle & 0x0F)) : 0;
}

} // namespace

void CmdCallVmgmTitleMenu(TNavCommand& c, u8 resumeCell, u8 r1, u8 op, u8 r2)
{
  put(c, 0x30, cond(op) | 8, 0, 0, resumeCell, 0x42, r1, r2);
}

void CmdCallVtsmMenu(TNavCommand& c, u8 menu, u8 resumeCell, u8 r1, u8 op, u8 r2)
{
  put(c, 0x30, cond(op) | 8, 0, 0, resumeCell, 0x80 | menu, r1, r2);
}

void CmdCallVmgmPgc(TNavCommand& c, std::uint16_t pgcn, u8 resumeCell, u8 r1, u8 op, u8 r2)
{
  put(c, 0x30, cond(op) | 8, hi(pgcn), lo(pgcn), resumeCell, 0xC0, r1, r2);
}

void CmdJumpVmgmTitleMenu(TNavCommand& c, u8 r1, u8 op, u8 r2)
{
  put(c, 0x30, cond(op) | 6, 0, 0, 0, 0x42, r1, r2);
}

void CmdJumpVtsmMenu(TNavCommand& c, u8 vts, u8 vtsTitle, u8 menu, u8 r1, u8 op, u8 r2)
{
  put(c, 0x30, cond(op) | 6, 0, vtsTitle, vts, 0x80 | menu, r1, r2);
}

void CmdJumpVmgmPgc(TNavCommand& c, std::uint16_t pgcn, u8 r1, u8 op, u8 r2)
{
  put(c, 0x30, cond(op) | 6, hi(pgcn), lo(pgcn), 0, 0xC0, r1, r2);
}

void CmdJumpTitle(TNavCommand& c, u8 title, u8 r1, u8 op, u8 r2)
{
  put(c, 0x30, cond(op) | 2, 0, 0, 0, title, r1, r2);
}

void CmdJumpVtsTitle(TNavCommand& c, u8 vtsTitle, u8 r1, u8 op, u8 r2)
{
  put(c, 0x30, cond(op) | 3, 0, 0, 0, vtsTitle, r1, r2);
}

void CmdJumpVtsPart(TNavCommand& c, std::uint16_t part, u8 vtsTitle, u8 r1, u8 op, u8 r2)
{
  // The part number has 10 bits: 300 (0x12C) is stored as 0x01, 0x2C, and bits above 1023 are
  // dropped.
  put(c, 0x30, cond(op) | 5, (part >> 8) & 3, lo(part), 0, vtsTitle, r1, r2);
}

void CmdExit(TNavCommand& c, u8 op, u8 r1, u8 r2)
{
  put(c, 0x30, cond(op) | 1, 0, 0, 0, 0, r1, r2);
}

void CmdResume(TNavCommand& c, u8 button, u8 r1, u8 op, u8 r2)
{
  // The button and link code take bytes 6 and 7, so the compared registers move to bytes 3 and 5.
  put(c, 0x20, cond(op) | 1, 0, r1, 0, r2, btn(button), LINK_RSM);
}

void CmdLinkPgc(TNavCommand& c, std::uint16_t pgcn, u8 r1, u8 op, u8 r2)
{
  put(c, 0x20, cond(op) | 4, 0, r1, 0, r2, hi(pgcn), lo(pgcn));
}

void CmdLinkPgcIfValue(TNavCommand& c, std::uint16_t pgcn, u8 r, u8 op, std::uint16_t v)
{
  // Bit 7 of byte 1 marks the second operand as the 16-bit value in bytes 4 and 5 instead of a
  // register. Linking to PGC 5 if register 1 equals 3 gives 20 A4 00 01 00 03 00 05.
  put(c, 0x20, 0x80 | cond(op) | 4, 0, r, hi(v), lo(v), hi(pgcn), lo(pgcn));
}

void CmdLinkCellIfValue(TNavCommand& c, u8 cell, u8 button, u8 r, u8 op, std::uint16_t v)
{
  put(c, 0x20, 0x80 | cond(op) | 7, 0, r, hi(v), lo(v), btn(button), cell);
}

void CmdGotoIf(TNavCommand& c, u8 line, u8 r, u8 op, std::uint16_t v)
{
  put(c, 0x00, 0x80 | cond(op) | 1, 0, r, hi(v), lo(v), 0, line);
}

void CmdNop(TNavCommand& c)
{
  c.fill(0);
}

void CmdSetReg(TNavCommand& c, u8 src, u8 dst, u8 setop, u8 r1, u8 op, u8 r2)
{
  put(c, 0x60 | (setop & 0x0F), cond(op), r1, dst, 0, src, 0, r2);
}

void CmdSetRegValue(TNavCommand& c, std::uint16_t v, u8 dst, u8 setop, u8 r1, u8 op, u8 r2)
{
  put(c, 0x70 | (setop & 0x0F), cond(op), r1, dst, hi(v), lo(v), 0, r2);
}

void CmdSetRegValueLinkPgc(TNavCommand& c, std::uint16_t v, u8 dst, u8 setop, std::uint16_t pgcn)
{
  // The link target occupies bytes 6 and 7, including the place of r2 in CmdSetRegValue, so this
  // form takes no condition.
  put(c, 0x70 | (setop & 0x0F), 4, 0, dst, hi(v), lo(v), hi(pgcn), lo(pgcn));
}

void CmdSetButtonReg(TNavCommand& c, u8 src, u8 r1, u8 op, u8 r2)
{
  put(c, 0x46, cond(op), 0, 0, 0, src, r1, r2);
}

void CmdSetButtonValue(TNavCommand& c, std::uint16_t v, u8 r1, u8 op, u8 r2)
{
  put(c, 0x56, cond(op), 0, 0, hi(v), lo(v), r1, r2);
}

void CmdSetButtonLinkPgc(TNavCommand& c, u8 button, std::uint16_t pgcn)
{
  // The shifted button is the high byte of the 16-bit value: button 3 is stored as 0x0C00.
  put(c, 0x56, 4, 0, 0, btn(button), 0, hi(pgcn), lo(pgcn));
}

void CmdSetStreams(TNavCommand& c, bool setAudio, bool setSubp, bool setAngle, u8 audio, u8 subp, u8 angle,
                   u8 r1, u8 op, u8 r2)
{
  put(c, 0x51, cond(op), 0, 0, 0, 0, r1, r2);
  // Must follow put, which would otherwise zero the stream bytes again.
  streams(c, setAudio, setSubp, setAngle, audio, subp, angle);
}

void CmdSetStreamsLink(TNavCommand& c, bool setAudio, bool setSubp, bool setAngle, u8 audio, u8 subp,
                       u8 angle, u8 linkOp, u8 button)
{
  put(c, 0x51, 1, 0, 0, 0, 0, btn(button), linkOp);
  streams(c, setAudio, setSubp, setAngle, audio, subp, angle);
}

void CmdSetStreamsLinkPgc(TNavCommand& c, bool setAudio, bool setSubp, bool setAngle, u8 audio, u8 subp,
                          u8 angle, std::uint16_t pgcn)
{
  put(c, 0x51, 4, 0, 0, 0, 0, hi(pgcn), lo(pgcn));
  streams(c, setAudio, setSubp, setAngle, audio, subp, angle);
}

} // namespace qv
