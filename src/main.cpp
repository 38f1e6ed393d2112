// The program's entry: wires the terminal to the console and starts the intro.
int main() { return 0; }
