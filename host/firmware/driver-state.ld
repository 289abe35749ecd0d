/* Relocatable link of the driver's objects: every writable byte the driver owns (templates,
   string slots, cached protocol pointers, globals) lands in two sections, so the host firmware
   can put them back to their load-time contents before each run, as a fresh image load would. */
SECTIONS
{
  driver_data : { *(.data .data.*) }
  driver_bss : { *(.bss .bss.* COMMON) }
}
