/*
 * Turns navigation requests into instruction bytes in an array owned by the caller, and names the
 * constants that go into their operand fields. The commands cover calls and jumps between menus
 * and titles, links within the current domain, a goto, and the setting of registers, button and
 * streams; some join a set with a link in one instruction. Where r1, op and r2 have defaults, op 0
 * makes the command unconditional, and another op makes it depend on comparing r1 with r2. A
 * finished command can be passed to TMPEG2_Nav_Pack::Setbnc_command for a menu button.
 */
#pragma once
// Constructors of the 8-byte instructions of the DVD virtual machine, as they stand in the
// command tables of program chains and in menu buttons. Each fills all 8 bytes.
#include <array>
#include <cstdint>

namespace qv {

using TNavCommand = std::array<std::uint8_t, 8>;

// Compare operations of a condition (0: unconditional).
enum : std::uint8_t
{
  CMP_NONE = 0,
  // True when the two operands have at least one set bit in common.
  CMP_AND = 1,
  CMP_EQ = 2,
  CMP_NE = 3,
  CMP_GE = 4,
  CMP_GT = 5,
  CMP_LE = 6,
  CMP_LT = 7,
};

// Set operations.
enum : std::uint8_t
{
  // These values go into the low four bits of byte 0, so SET_MOV gives 0x61 with a register source
  // and 0x71 with an immediate value.
  SET_MOV = 1,
  SET_SWP = 2,
  SET_ADD = 3,
  SET_SUB = 4,
  SET_MUL = 5,
  SET_DIV = 6,
  SET_MOD = 7,
  SET_RND = 8,
  SET_AND = 9,
  SET_OR = 10,
  SET_XOR = 11,
};

// Menu ids of the call and jump commands.
enum : std::uint8_t
{
  // The VTSM commands store the id with bit 7 set, so MENU_ROOT becomes 0x83.
  MENU_TITLE = 2,
  MENU_ROOT = 3,
  MENU_SUBPICTURE = 4,
  MENU_AUDIO = 5,
  MENU_ANGLE = 6,
  MENU_PART = 7,
};

// Link code for byte 7 of a link instruction; it resumes the title that was left by a call.
inline constexpr std::uint8_t LINK_RSM = 0x10;

void CmdCallVmgmTitleMenu(TNavCommand& c, std::uint8_t resumeCell, std::uint8_t r1 = 0, std::uint8_t op = 0,
                          std::uint8_t r2 = 0);
// The resume cell is the cell playback returns to after the menu; 0 names no particular cell.
void CmdCallVtsmMenu(TNavCommand& c, std::uint8_t menu, std::uint8_t resumeCell, std::uint8_t r1 = 0,
                     std::uint8_t op = 0, std::uint8_t r2 = 0);
void CmdCallVmgmPgc(TNavCommand& c, std::uint16_t pgcn, std::uint8_t resumeCell, std::uint8_t r1 = 0,
                    std::uint8_t op = 0, std::uint8_t r2 = 0);
void CmdJumpVmgmTitleMenu(TNavCommand& c, std::uint8_t r1 = 0, std::uint8_t op = 0, std::uint8_t r2 = 0);
// The arguments run from title set to title, but the instruction stores vtsTitle in byte 3 and vts
// in byte 4.
void CmdJumpVtsmMenu(TNavCommand& c, std::uint8_t vts, std::uint8_t vtsTitle, std::uint8_t menu,
                     std::uint8_t r1 = 0, std::uint8_t op = 0, std::uint8_t r2 = 0);
void CmdJumpVmgmPgc(TNavCommand& c, std::uint16_t pgcn, std::uint8_t r1 = 0, std::uint8_t op = 0,
                    std::uint8_t r2 = 0);
void CmdJumpTitle(TNavCommand& c, std::uint8_t title, std::uint8_t r1 = 0, std::uint8_t op = 0,
                  std::uint8_t r2 = 0);
void CmdJumpVtsTitle(TNavCommand& c, std::uint8_t vtsTitle, std::uint8_t r1 = 0, std::uint8_t op = 0,
                     std::uint8_t r2 = 0);
void CmdJumpVtsPart(TNavCommand& c, std::uint16_t part, std::uint8_t vtsTitle, std::uint8_t r1 = 0,
                    std::uint8_t op = 0, std::uint8_t r2 = 0);
// Here op comes before r1, unlike in the other conditional commands: CmdExit(c, CMP_EQ, 1, 2)
// exits when register 1 equals register 2.
void CmdExit(TNavCommand& c, std::uint8_t op = 0, std::uint8_t r1 = 0, std::uint8_t r2 = 0);
void CmdResume(TNavCommand& c, std::uint8_t button, std::uint8_t r1 = 0, std::uint8_t op = 0,
               std::uint8_t r2 = 0);
void CmdLinkPgc(TNavCommand& c, std::uint16_t pgcn, std::uint8_t r1 = 0, std::uint8_t op = 0,
                std::uint8_t r2 = 0);
void CmdLinkPgcIfValue(TNavCommand& c, std::uint16_t pgcn, std::uint8_t r, std::uint8_t op, std::uint16_t v);
void CmdLinkCellIfValue(TNavCommand& c, std::uint8_t cell, std::uint8_t button, std::uint8_t r,
                        std::uint8_t op, std::uint16_t v);
void CmdGotoIf(TNavCommand& c, std::uint8_t line, std::uint8_t r, std::uint8_t op, std::uint16_t v);
void CmdNop(TNavCommand& c);
void CmdSetReg(TNavCommand& c, std::uint8_t src, std::uint8_t dst, std::uint8_t setop, std::uint8_t r1 = 0,
               std::uint8_t op = 0, std::uint8_t r2 = 0);
void CmdSetRegValue(TNavCommand& c, std::uint16_t v, std::uint8_t dst, std::uint8_t setop,
                    std::uint8_t r1 = 0, std::uint8_t op = 0, std::uint8_t r2 = 0);
void CmdSetRegValueLinkPgc(TNavCommand& c, std::uint16_t v, std::uint8_t dst, std::uint8_t setop,
                           std::uint16_t pgcn);
void CmdSetButtonReg(TNavCommand& c, std::uint8_t src, std::uint8_t r1 = 0, std::uint8_t op = 0,
                     std::uint8_t r2 = 0);
// Stores v unshifted, so the caller must put the button number in the upper six bits: button 3 is
// 0x0C00. CmdSetButtonLinkPgc takes the plain number.
void CmdSetButtonValue(TNavCommand& c, std::uint16_t v, std::uint8_t r1 = 0, std::uint8_t op = 0,
                       std::uint8_t r2 = 0);
void CmdSetButtonLinkPgc(TNavCommand& c, std::uint8_t button, std::uint16_t pgcn);
void CmdSetStreams(TNavCommand& c, bool setAudio, bool setSubp, bool setAngle, std::uint8_t audio,
                   std::uint8_t subp, std::uint8_t angle, std::uint8_t r1 = 0, std::uint8_t op = 0,
                   std::uint8_t r2 = 0);
// linkOp goes unchanged into byte 7, and the button is shifted into byte 6.
void CmdSetStreamsLink(TNavCommand& c, bool setAudio, bool setSubp, bool setAngle, std::uint8_t audio,
                       std::uint8_t subp, std::uint8_t angle, std::uint8_t linkOp, std::uint8_t button);
void CmdSetStreamsLinkPgc(TNavCommand& c, bool setAudio, bool setSubp, bool setAngle, std::uint8_t audio,
                          std::uint8_t subp, std::uint8_t angle, std::uint16_t pgcn);

} // namespace qv
