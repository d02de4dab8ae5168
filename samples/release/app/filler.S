/* Extra code-like bytes that make the large sample application large: a
 * generated block (see sample_blobs) placed after the application's own
 * code in the flash instruction window, the last segment of the image, so
 * the image grows without crossing into a new 64 KB mapping page first. */
    .section .flash.text.filler, "ax"
    .balign 4
    .global sample_filler
sample_filler:
    .incbin SAMPLE_FILLER_FILE
    .balign 4
