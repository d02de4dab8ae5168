/* Functions placed before the entry, as many as fit (the build links with
 * --enable-non-contiguous-regions). */
*(.literal.* .text.*)
