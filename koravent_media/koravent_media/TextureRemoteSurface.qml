// One plugin surface for a transport handle: the placeholder until the surface exists, then its texture,
// kept at the decoded picture's aspect ratio once that is known. The surface is released when this view
// is destroyed.
import QtQuick
import KoraventMedia

Item {
    id: root

    required property real handleAddress
    property Component placeholder
    readonly property alias textureId: controller.textureId
    readonly property alias pollIntervalMs: controller.pollIntervalMs

    signal surfaceCreated(real textureId)
    signal videoSize(size size)

    RemoteSurfaceController {
        id: controller
        handleAddress: root.handleAddress
        onSurfaceCreated: textureId => root.surfaceCreated(textureId)
        onVideoSizeDecoded: size => root.videoSize(size)
    }

    Component.onCompleted: controller.start()
    Component.onDestruction: controller.release()

    Loader {
        anchors.fill: parent
        active: !controller.hasTexture
        sourceComponent: root.placeholder
    }

    RemoteSurfaceTexture {
        objectName: "remoteTexture"
        readonly property real aspect: controller.hasDecodedSize
                                       ? controller.decodedSize.width / controller.decodedSize.height : 0
        visible: controller.hasTexture
        textureId: controller.textureId
        anchors.centerIn: parent
        width: aspect > 0 ? Math.min(root.width, root.height * aspect) : root.width
        height: aspect > 0 ? width / aspect : root.height
    }
}
