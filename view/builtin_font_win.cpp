// The monospace font of Windows builds, assembled into the read-only data as its file is: a
// generated C array of it would be megabytes of source. Its licence asks that its notice go
// with every copy, so the notice is assembled in right behind it. Alone in its file, since the
// compiler does not expect a section change behind its back.
asm(".section .rdata,\"dr\"\n"
    ".p2align 4\n"
    ".globl taluvo_builtin_font_begin\n"
    "taluvo_builtin_font_begin:\n"
    ".incbin \"" TALUVO_BUILTIN_FONT
    "\"\n"
    ".globl taluvo_builtin_font_end\n"
    "taluvo_builtin_font_end:\n"
    ".globl taluvo_builtin_font_notice\n"
    "taluvo_builtin_font_notice:\n"
    ".incbin \"" TALUVO_BUILTIN_FONT_NOTICE
    "\"\n"
    ".byte 0\n"
    ".text\n");
