/* The public header must compile as plain C, as host authors include it. */
#include "smdr/driver_abi.h"

static int32_t SMDR_SLOT CountingRead(void *hostData, char *ch) {
  ++*(int *)hostData;
  *ch = 'x';
  return SMDR_IO_OK;
}

int SmdrHeaderIsC(void) {
  HostContext context = {0};
  int reads = 0;
  context.hostData = &reads;
  context.ReadChar = CountingRead;
  context.connectionKind = SMDR_CONNECTION_NETWORK;
  char ch = 0;
  return context.ReadChar(context.hostData, &ch) + (int)sizeof(DateTimeValue);
}
