// Process entry: start-up, the main loop and shutdown (core/Live.cpp).
int QuintarMain();

int main() { return QuintarMain(); }
