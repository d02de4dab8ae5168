/* Nothing before the entry: four bytes hold no function. */
