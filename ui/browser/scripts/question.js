// The page watch's question, asked in the program's own world, where the
// page's scripts cannot answer it: a web process that still runs scripts
// answers at once.
0
