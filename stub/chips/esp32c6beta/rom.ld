/* ESP32-C6 beta: no ROM routine is called (no ROM table of this chip is
 * known). */
