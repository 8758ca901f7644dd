#include "io/aliyun_auth.h"

#include <ctime>

#include "io/aliyun_credentials.h"
#include "io/oss_sign.h"

void AliyunAuth::sign(HTTPRequest& request) {
  (void)credentials_->refresh();
  sign_oss_request(request, service_, credentials_->region(), credentials_->keys(), oss_domain(), time(nullptr));
}
