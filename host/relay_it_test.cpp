// Filled in once the host binary exists.
