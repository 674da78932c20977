/* The module image's code: one flat, read-only, position-independent block. It is linked at
   address 32, the size of the image header, so link addresses are offsets in the image. The
   trap stub comes first. Everything else the toolchain may produce is dropped here, and the
   image builder refuses any section this script does not name. */
ENTRY(module_entry)
SECTIONS
{
  . = 32;
  .text : {
    KEEP(*(.text.module_trap_stub))
    *(.text .text.*)
  }
  .rodata : {
    *(.rodata .rodata.*)
  }
  /DISCARD/ : {
    *(.comment) *(.note.*) *(.eh_frame) *(.eh_frame_hdr)
    *(.interp) *(.dynamic) *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash)
  }
}
