// The page and the icon, copied into the executable byte for byte. PAGE_FILE and ICON_FILE
// are the quoted paths, given by the build.
#if defined(_WIN32)
  .section .rdata,"dr"
#else
  .section .rodata
#endif
  .globl zelk_page_start
  .globl zelk_page_end
  .globl zelk_icon_start
  .globl zelk_icon_end
  .balign 16
zelk_page_start:
  .incbin PAGE_FILE
zelk_page_end:
  .balign 16
zelk_icon_start:
  .incbin ICON_FILE
zelk_icon_end:
#if !defined(_WIN32)
  .section .note.GNU-stack,"",%progbits
#endif
