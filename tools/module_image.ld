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
  .rodata (READONLY) : {
    *(.rodata .rodata.*)
    /* The AArch64 linker makes the reserved entries of a global offset table in every
       position-independent link, used or not; the linker cannot drop them. They become
       constants here. An entry that code used would need a run-time relocation, which the
       image builder refuses. */
    *(.got) *(.got.plt)
  }
  /DISCARD/ : {
    *(.comment) *(.note.*) *(.eh_frame) *(.eh_frame_hdr)
    *(.interp) *(.dynamic) *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash)
  }
}
