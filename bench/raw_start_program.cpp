// The bare start beside the plain round of the command-line sync benchmark: a program that starts
// and exits, built as the plain round is but with nothing of OpenSSL, so the plain round's time
// less this one's is what its TLS library, handshake, requests and state file cost a fresh process.
int main() { return 0; }
